#include "colour/cover.h"

#include "colour/cover_kernels.h"
#include "colour/simd_path.h"

namespace tintfold {
namespace kernels {
namespace {

int distance_on_channel(std::uint8_t a, std::uint32_t b) {
    const int d = static_cast<int>(a) - static_cast<int>(b);
    return d < 0 ? -d : d;
}

}  // namespace

// The reference: every slot in slot order until one covers the colour.
bool cover_pass_scalar(std::span<const std::uint8_t> triples, int tolerance, cover_slots& slots) {
    slots.count = 0;
    for (std::size_t i = 0; i + 3 <= triples.size(); i += 3) {
        const std::uint32_t c0 = triples[i], c1 = triples[i + 1], c2 = triples[i + 2];
        bool covered = false;
        for (std::size_t s = 0; s < slots.count && !covered; ++s) {
            covered = distance_on_channel(slots.channel[0][s], c0) <= tolerance &&
                      distance_on_channel(slots.channel[1][s], c1) <= tolerance &&
                      distance_on_channel(slots.channel[2][s], c2) <= tolerance;
        }
        if (covered) continue;
        if (slots.count == 256) return false;
        slots.channel[0][slots.count] = static_cast<std::uint8_t>(c0);
        slots.channel[1][slots.count] = static_cast<std::uint8_t>(c1);
        slots.channel[2][slots.count] = static_cast<std::uint8_t>(c2);
        ++slots.count;
    }
    return true;
}

}  // namespace kernels

bool run_cover_pass(std::span<const std::uint8_t> triples, int tolerance, cover_slots& slots) {
    switch (active_simd_path()) {
#if defined(__x86_64__)
        case simd_path::avx512:
            return kernels::cover_pass_avx512(triples, tolerance, slots);
        case simd_path::avx2:
            return kernels::cover_pass_avx2(triples, tolerance, slots);
#endif
        default:
            return kernels::cover_pass_scalar(triples, tolerance, slots);
    }
}

}  // namespace tintfold
