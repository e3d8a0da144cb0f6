// The cover pass with 256-bit vectors: 32 slots per comparison.
#if defined(__x86_64__)

#include <immintrin.h>

#include "colour/cover_kernels.h"
#include "colour/cover_ranges.h"

namespace tintfold::kernels {

__attribute__((target("avx2"))) bool cover_pass_avx2(std::span<const std::uint8_t> triples, int tolerance,
                                                     cover_slots& slots) {
    slots.count = 0;
    cover_ranges ranges;
    // Lanes of each block of 32 slots that hold a filled slot.
    std::uint32_t filled[8] = {};
    std::size_t blocks = 0;

    const std::uint8_t* colour = triples.data();
    const std::uint8_t* const end = colour + triples.size() / 3 * 3;
    const __m256i zero = _mm256_setzero_si256();
    for (; colour != end; colour += 3) {
        const __m256i value[3] = {_mm256_set1_epi8(static_cast<char>(colour[0])),
                                  _mm256_set1_epi8(static_cast<char>(colour[1])),
                                  _mm256_set1_epi8(static_cast<char>(colour[2]))};
        std::uint32_t covered = 0;
        // Newest slots first: colours met late in the walk are most often covered by the
        // slots added late, and any covering slot ends the look.
        for (std::size_t b = blocks; b-- > 0;) {
            // Non-zero in a lane exactly when that slot misses the colour on some channel.
            __m256i miss = zero;
            for (int ch = 0; ch < 3; ++ch) {
                const __m256i low =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(&ranges.low[ch][32 * b]));
                const __m256i width =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(&ranges.width[ch][32 * b]));
                miss = _mm256_or_si256(miss, _mm256_subs_epu8(_mm256_sub_epi8(value[ch], low), width));
            }
            covered |=
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(miss, zero))) & filled[b];
            if (covered != 0) break;
        }
        if (covered != 0) continue;

        if (slots.count == 256) return false;
        const std::size_t s = slots.count++;
        for (int ch = 0; ch < 3; ++ch) slots.channel[ch][s] = colour[ch];
        ranges.set(s, colour, tolerance);
        filled[s / 32] |= std::uint32_t{1} << (s % 32);
        blocks = s / 32 + 1;
    }
    return true;
}

}  // namespace tintfold::kernels

#endif
