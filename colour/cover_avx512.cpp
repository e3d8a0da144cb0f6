// The cover pass with 512-bit vectors: 64 slots per comparison.
#if defined(__x86_64__)

#include <immintrin.h>

#include "colour/cover_kernels.h"
#include "colour/cover_ranges.h"

namespace tintfold::kernels {

__attribute__((target("avx512f,avx512bw"))) bool cover_pass_avx512(std::span<const std::uint8_t> triples,
                                                                   int tolerance, cover_slots& slots) {
    slots.count = 0;
    cover_ranges ranges;
    // Lanes of each block of 64 slots that hold a filled slot.
    __mmask64 filled[4] = {0, 0, 0, 0};
    std::size_t blocks = 0;

    const std::uint8_t* colour = triples.data();
    const std::uint8_t* const end = colour + triples.size() / 3 * 3;
    for (; colour != end; colour += 3) {
        const __m512i value[3] = {_mm512_set1_epi8(static_cast<char>(colour[0])),
                                  _mm512_set1_epi8(static_cast<char>(colour[1])),
                                  _mm512_set1_epi8(static_cast<char>(colour[2]))};
        __mmask64 covered = 0;
        // Newest slots first: colours met late in the walk are most often covered by the
        // slots added late, and any covering slot ends the look.
        for (std::size_t b = blocks; b-- > 0;) {
            // Non-zero in a lane exactly when that slot misses the colour on the channel.
            __m512i miss[3];
            for (int ch = 0; ch < 3; ++ch) {
                const __m512i low = _mm512_load_si512(&ranges.low[ch][64 * b]);
                const __m512i width = _mm512_load_si512(&ranges.width[ch][64 * b]);
                miss[ch] = _mm512_subs_epu8(_mm512_sub_epi8(value[ch], low), width);
            }
            const __m512i any_miss = _mm512_ternarylogic_epi32(miss[0], miss[1], miss[2], 0xFE);  // a | b | c
            covered |= _mm512_mask_testn_epi8_mask(filled[b], any_miss, any_miss);
            if (covered != 0) break;
        }
        if (covered != 0) continue;

        if (slots.count == 256) return false;
        const std::size_t s = slots.count++;
        for (int ch = 0; ch < 3; ++ch) slots.channel[ch][s] = colour[ch];
        ranges.set(s, colour, tolerance);
        filled[s / 64] |= __mmask64{1} << (s % 64);
        blocks = s / 64 + 1;
    }
    return true;
}

}  // namespace tintfold::kernels

#endif
