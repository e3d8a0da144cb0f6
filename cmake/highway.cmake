# Highway, the library that picks each kernel's CPU target at run time.
#
# Built from source where the unpacked source tree is named (TINTFOLD_HIGHWAY_SOURCE,
# from `bash scripts/highway-source.sh FOLDER`): only the files the run-time dispatch
# needs are compiled, into a static library linked into the program. The shared
# libhwy also carries the benchmark timer, whose load-time measurement of its own
# resolution costs every run about a millisecond before main, and the program would
# depend on the libhwy1 package. Without a source tree, the installed libhwy-dev is
# used as it is.
#
# Any build may call tintfold_highway_from_source() with its own toolchain (a MinGW or
# WebAssembly cross build, say): it needs nothing but a C++ compiler and the tree.

set(TINTFOLD_HIGHWAY_SOURCE "" CACHE PATH
    "Highway's unpacked source tree (scripts/highway-source.sh prints it); empty: the installed libhwy")

# Defines the static library `name` (and the alias hwy::hwy unless one exists) from the
# Highway source tree `source`.
function(tintfold_highway_from_source name source)
  if(NOT EXISTS "${source}/hwy/targets.cc")
    message(FATAL_ERROR "${source} is not a Highway source tree (no hwy/targets.cc)")
  endif()
  # targets.cc chooses the target and per_target.cc gives the vector size it checks the
  # choice against. nanobenchmark.cc, with the timer, stays out, and so does what
  # nothing here calls (the aligned allocator, printing of vectors).
  add_library(${name} STATIC ${source}/hwy/targets.cc ${source}/hwy/per_target.cc)
  # HWY_STATIC_DEFINE: no symbol of it is exported from the program.
  target_compile_definitions(${name} PUBLIC HWY_STATIC_DEFINE)
  # As a system directory, so that Highway's headers do not trip the project's warnings.
  target_include_directories(${name} SYSTEM PUBLIC ${source})
  target_compile_features(${name} PUBLIC cxx_std_11)
  # Its own sources are not held to the project's warnings.
  target_compile_options(${name} PRIVATE -w)
  if(NOT TARGET hwy::hwy)
    add_library(hwy::hwy ALIAS ${name})
  endif()
endfunction()

if(TINTFOLD_HIGHWAY_SOURCE)
  tintfold_highway_from_source(tintfold_hwy "${TINTFOLD_HIGHWAY_SOURCE}")
else()
  find_package(hwy REQUIRED)
endif()
