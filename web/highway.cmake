# Highway for a toolchain Debian ships no libhwy for (the WebAssembly build): its
# few dispatch sources compiled from Debian's unpacked source package into a static
# library under the name find_package(hwy) gives, so the rest of the build is the same.
#
#   tintfold_highway_from_source(/path/to/highway-1.0.3)
#
# `bash scripts/highway-source.sh FOLDER` unpacks the tree and prints its path.
function(tintfold_highway_from_source source_dir)
  if(NOT EXISTS ${source_dir}/hwy/targets.cc)
    message(FATAL_ERROR "no Highway source tree at '${source_dir}'")
  endif()
  add_library(tintfold_hwy STATIC ${source_dir}/hwy/aligned_allocator.cc ${source_dir}/hwy/per_target.cc
                                  ${source_dir}/hwy/targets.cc)
  # Highway's own headers are system headers here: their warnings are not ours.
  target_include_directories(tintfold_hwy SYSTEM PUBLIC ${source_dir})
  target_compile_features(tintfold_hwy PUBLIC cxx_std_11)
  add_library(hwy::hwy ALIAS tintfold_hwy)
endfunction()
