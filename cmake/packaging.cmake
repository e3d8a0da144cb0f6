# Installing and packaging, included from the top CMakeLists.txt (paths are the
# source tree's). `cmake --install` puts in the program, its manual page, the README
# and the licence; the tests, benchmarks, fuzzer and static libraries stay in the
# build tree. `cpack -G DEB` packages the same program with the files Debian wants
# instead (packaging/cpack_options.cmake picks them).
include(GNUInstallDirs)
install(TARGETS tintfold RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES doc/tintfold.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT documents)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documents)
if(TINTFOLD_TESTS)
  add_test(NAME Install.ExactlyTheUsersFilesUnderPrefixAndDestdir
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
                   -DPROGRAM=$<TARGET_FILE_NAME:tintfold> -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/install-check
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_install.cmake)
  set_tests_properties(Install.ExactlyTheUsersFilesUnderPrefixAndDestdir PROPERTIES TIMEOUT 300)
endif()

file(STRINGS packaging/debian/changelog tintfold_changelog_head LIMIT_COUNT 1)
if(NOT tintfold_changelog_head MATCHES "^tintfold \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog must begin with an entry for version ${PROJECT_VERSION}")
endif()
find_program(TINTFOLD_GZIP gzip)
if(TINTFOLD_GZIP)
  # Debian compresses manual pages, changelogs and documents over 4 kB; -n leaves
  # out the name and time stamp, so the bytes do not depend on when they were built.
  set(debian_files ${CMAKE_CURRENT_BINARY_DIR}/debian)
  set(compressed)
  foreach(source doc/tintfold.1 README.md packaging/debian/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(
      OUTPUT ${debian_files}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_files}
      COMMAND ${TINTFOLD_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${debian_files}/${name}.gz
      DEPENDS ${source}
      VERBATIM)
    list(APPEND compressed ${debian_files}/${name}.gz)
  endforeach()
  add_custom_target(tintfold_debian_files ALL DEPENDS ${compressed})
  install(FILES ${debian_files}/tintfold.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${debian_files}/README.md.gz ${debian_files}/changelog.gz packaging/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME tintfold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Tintfold developers <developers@tintfold.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reduce 24-bit BMP images to 8-bit palette BMPs")
set(CPACK_PACKAGE_DESCRIPTION
    "Tintfold converts an uncompressed 24-bit BMP image into an 8-bit BMP with a
palette of at most 256 of its colours, chosen by a greedy cover with a growing
tolerance. Each pixel takes its nearest palette colour, and the difference is
carried on along the row. Images with at most 256 colours convert without loss.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tintfold.invalid/")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_TINTFOLD_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR})
# A cross build for 64-bit ARM packages for arm64 (cpack would take the build
# machine's architecture); packaging/cpack_options.cmake has dpkg-shlibdeps read the
# program as arm64's, against libc6:arm64.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack_options.cmake)
include(CPack)
