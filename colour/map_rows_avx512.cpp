// The mapping with 512-bit vectors: a window of 64 slots in one register per channel.
#if defined(__x86_64__)

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own 512-to-256-bit casts start from a deliberately undefined register and
// warn about it when inlined into a function with a target attribute (GCC bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "colour/map_kernels.h"

#define TINTFOLD_AVX512 __attribute__((target("avx512f,avx512bw,popcnt")))
#define TINTFOLD_AVX512_INLINE __attribute__((target("avx512f,avx512bw,popcnt"), always_inline)) inline

namespace tintfold::kernels {
namespace {

TINTFOLD_AVX512_INLINE __m512i distance_bytes(__m512i a, __m512i b) {
    return _mm512_sub_epi8(_mm512_max_epu8(a, b), _mm512_min_epu8(a, b));
}

// The smallest of (distance << 8 | slot) over the 64 entries from 8 x `step`, in each
// 16-bit lane of the result: the nearest of them, the lowest slot number among
// equals. Distances saturate at 255.
TINTFOLD_AVX512_INLINE __m512i window_keys(const sum_ordered_palette& palette, int step,
                                           const __m512i (&value)[3]) {
    const __m512i d0 = distance_bytes(_mm512_load_si512(palette.window_channel(0, step)), value[0]);
    const __m512i d1 = distance_bytes(_mm512_load_si512(palette.window_channel(1, step)), value[1]);
    const __m512i d2 = distance_bytes(_mm512_load_si512(palette.window_channel(2, step)), value[2]);
    const __m512i distance = _mm512_adds_epu8(_mm512_adds_epu8(d0, d1), d2);
    const __m512i slot = _mm512_load_si512(palette.window_slot(step));
    return _mm512_min_epu16(_mm512_unpacklo_epi8(slot, distance), _mm512_unpackhi_epi8(slot, distance));
}

TINTFOLD_AVX512_INLINE unsigned smallest_key(__m512i keys) {
    const __m256i half = _mm256_min_epu16(_mm512_castsi512_si256(keys), _mm512_extracti64x4_epi64(keys, 1));
    const __m128i quarter = _mm_min_epu16(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_minpos_epu16(quarter))) & 0xFFFF;
}

// Each of the three bytes of `colour` in every byte of a register.
TINTFOLD_AVX512_INLINE void broadcast_channels(__m128i colour, __m512i (&value)[3]) {
    value[0] = _mm512_broadcastb_epi8(colour);
    value[1] = _mm512_broadcastb_epi8(_mm_srli_epi32(colour, 8));
    value[2] = _mm512_broadcastb_epi8(_mm_srli_epi32(colour, 16));
}

// Every entry, for the pixels whose window could not rule out the rest.
TINTFOLD_AVX512 std::uint8_t search_everything(const sum_ordered_palette& palette, __m128i colour) {
    __m512i value[3];
    broadcast_channels(colour, value);
    __m512i keys = _mm512_set1_epi16(-1);
    for (int step = 0; 8 * static_cast<std::size_t>(step) < palette.count; step += 8) {
        keys = _mm512_min_epu16(keys, window_keys(palette, step, value));
    }
    const unsigned key = smallest_key(keys);
    if (key >> 8 < 255) return static_cast<std::uint8_t>(key);
    // Nothing within 254: the byte distances saturated and cannot tell the slots apart.
    const unsigned c = static_cast<unsigned>(_mm_cvtsi128_si32(colour));
    return nearest_slot(palette.by_slot, c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
}

struct row_cursor {
    const std::uint8_t* pixels;
    std::uint8_t* indices;
    __m128i carry;  // 16-bit lanes 0 to 2; the others stay 0
};

// The three bytes of the pixel at `at` in the low bytes of a word. The first pixel of
// a row is read with the byte after it (the next pixel's or padding: a row has at least
// 4 bytes), every other one with the byte before it, so nothing outside the block is read.
TINTFOLD_AVX512_INLINE std::uint32_t pixel_bytes(const std::uint8_t* at, bool first_in_row) {
    std::uint32_t word;
    if (first_in_row) {
        std::memcpy(&word, at, 4);
        return word & 0xFFFFFF;
    }
    std::memcpy(&word, at - 1, 4);
    return word >> 8;
}

TINTFOLD_AVX512_INLINE void map_pixel(const sum_ordered_palette& palette, __m512i sum_every_8th,
                                      int last_window_step, row_cursor& row, std::uint32_t x) {
    const std::uint8_t* p = row.pixels + 3 * std::size_t{x};

    // Centre the window on where the pixel's own sum falls in the order. The carry moves
    // the sum a little, but only the bound below decides; this way the window's place
    // does not wait for the previous pixel.
    const __mmask32 below =
        _mm512_cmplt_epu16_mask(sum_every_8th, _mm512_set1_epi16(static_cast<short>(p[0] + p[1] + p[2])));
    const int step = std::clamp(__builtin_popcount(below) - 4, 0, last_window_step);

    // Pixel plus carry, clamped to 0..255 by the saturating pack.
    const __m128i wanted_wide = _mm_add_epi16(
        _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(pixel_bytes(p, x == 0)))), row.carry);
    const __m128i wanted = _mm_packus_epi16(wanted_wide, wanted_wide);
    const int sum = _mm_cvtsi128_si32(_mm_sad_epu8(wanted, _mm_setzero_si128()));

    __m512i value[3];
    broadcast_channels(wanted, value);
    const unsigned key = smallest_key(window_keys(palette, step, value));
    const int best = static_cast<int>(key >> 8);
    std::uint8_t slot = static_cast<std::uint8_t>(key);
    if (best == 255 || sum - palette.sum_around[8 * step] <= best ||
        palette.sum_around[8 * step + sum_ordered_palette::window + 1] - sum <= best) [[unlikely]] {
        slot = search_everything(palette, wanted);
    }

    const __m128i chosen = _mm_cvtsi32_si128(static_cast<int>(palette.colour_of_slot[slot]));
    row.carry = _mm_sub_epi16(_mm_cvtepu8_epi16(wanted), _mm_cvtepu8_epi16(chosen));
    row.indices[x] = slot;
}

// Several rows side by side: each pixel waits for its left neighbour's carry, and
// rows are independent, so working on a few at once keeps the core busy meanwhile.
template <int count>
TINTFOLD_AVX512 void map_row_group(const sum_ordered_palette& palette, const row_span& rows,
                                   std::uint32_t first) {
    const __m512i sum_every_8th = _mm512_load_si512(palette.sum_every_8th);
    const int last_window_step = palette.last_window_step;
    row_cursor row[count];
    for (int k = 0; k < count; ++k) {
        row[k] = {rows.pixels + (first + k) * rows.pixel_stride,
                  rows.indices + (first + k) * rows.index_stride, _mm_setzero_si128()};
    }
    for (std::uint32_t x = 0; x < rows.width; ++x) {
#pragma GCC unroll 4
        for (int k = 0; k < count; ++k) {
            map_pixel(palette, sum_every_8th, last_window_step, row[k], x);
        }
    }
}

}  // namespace

TINTFOLD_AVX512 void map_rows_avx512(const sum_ordered_palette& palette, const row_span& rows) {
    std::uint32_t row = 0;
    for (; row + 4 <= rows.rows; row += 4) map_row_group<4>(palette, rows, row);
    for (; row < rows.rows; ++row) map_row_group<1>(palette, rows, row);
}

}  // namespace tintfold::kernels

#endif
