// Prints the Highway target this build's kernels dispatch to on this CPU, and every
// target the build compiled, so a benchmark row can say which path it timed:
//
//   dispatched AVX3
//   compiled AVX3 AVX2 SSE4 SSSE3 SCALAR
//
// It is built with the same compile definitions as the tool (HWY_DISABLED_TARGETS,
// HWY_COMPILE_ONLY_SCALAR...) and asks the same dispatch table mechanism through
// Highway's shared chosen target, so its answer is the tool's; the tool itself
// carries no option for this.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/speed/dispatch_target.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tintfold::HWY_NAMESPACE {

std::int64_t this_target() { return HWY_TARGET; }

}  // namespace tintfold::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cstdint>
#include <cstdio>

namespace tintfold {
namespace {

HWY_EXPORT(this_target);

std::int64_t dispatched_target() { return HWY_DYNAMIC_DISPATCH(this_target)(); }

}  // namespace
}  // namespace tintfold

int main() {
    std::printf("dispatched %s\ncompiled", hwy::TargetName(tintfold::dispatched_target()));
    for (std::int64_t bits = HWY_TARGETS; bits != 0; bits &= bits - 1) {
        std::printf(" %s", hwy::TargetName(bits & -bits));
    }
    std::printf("\n");
    return 0;
}

#endif  // HWY_ONCE
