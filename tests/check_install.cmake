# Installs the build tree under a prefix of its own into a scratch DESTDIR and checks
# that exactly the user's files arrive there, unchanged: nothing of the tests, the
# benchmarks, the fuzzer or the static libraries, and nothing outside DESTDIR.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPROGRAM=tintfold -DSCRATCH=... -P check_install.cmake
set(under opt/tintfold-install-check)
set(prefix /${under})
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${SCRATCH} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()

set(expected
    ${under}/bin/${PROGRAM}
    ${under}/share/doc/tintfold/LICENSE
    ${under}/share/doc/tintfold/README.md
    ${under}/share/man/man1/tintfold.1)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${SCRATCH} ${SCRATCH}/*)
list(SORT installed)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

foreach(pair "share/doc/tintfold/LICENSE=LICENSE" "share/doc/tintfold/README.md=README.md"
             "share/man/man1/tintfold.1=doc/tintfold.1")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 source)
  file(SHA256 ${SCRATCH}${prefix}/${target} got)
  file(SHA256 ${SOURCE_DIR}/${source} want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${target} differs from ${source}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
