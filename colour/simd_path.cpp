#include "colour/simd_path.h"

#include <algorithm>
#include <vector>

namespace tintfold {
namespace {

std::vector<simd_path> detect_paths() {
    std::vector<simd_path> paths{simd_path::scalar};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    // The mapping kernels are compiled with popcnt allowed, which a virtual CPU may hide
    // even where it offers AVX2.
    const bool popcnt = __builtin_cpu_supports("popcnt");
    if (popcnt && __builtin_cpu_supports("avx2")) paths.push_back(simd_path::avx2);
    // The kernels use byte and word lanes (BW) and 256-bit masked forms (VL).
    if (popcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
        paths.push_back(simd_path::avx512);
    }
#endif
    return paths;
}

const std::vector<simd_path>& paths_here() {
    static const std::vector<simd_path> paths = detect_paths();
    return paths;
}

simd_path& chosen_path() {
    static simd_path path = paths_here().back();
    return path;
}

}  // namespace

std::string_view simd_path_name(simd_path path) {
    switch (path) {
        case simd_path::scalar:
            return "scalar";
        case simd_path::avx2:
            return "avx2";
        case simd_path::avx512:
            return "avx512";
    }
    return "unknown";
}

std::span<const simd_path> available_simd_paths() { return paths_here(); }

simd_path active_simd_path() { return chosen_path(); }

bool use_simd_path(simd_path path) {
    const auto& paths = paths_here();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) return false;
    chosen_path() = path;
    return true;
}

}  // namespace tintfold
