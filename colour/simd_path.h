#pragma once

#include <span>
#include <string_view>

namespace tintfold {

// The instruction sets the colour kernels come in. Every kernel has a plain scalar
// form that builds everywhere and is the reference the others must match exactly.
enum class simd_path { scalar, avx2, avx512 };

std::string_view simd_path_name(simd_path path);

// The paths this CPU can run, scalar first and the fastest last.
std::span<const simd_path> available_simd_paths();

// The path the kernels take: the fastest available one unless use_simd_path chose
// another. Each kernel reads it once per call, never per pixel.
simd_path active_simd_path();

// For tests and benchmarks that compare or time every path; the tool itself never
// calls it. Returns false, changing nothing, when this CPU cannot run `path`.
bool use_simd_path(simd_path path);

}  // namespace tintfold
