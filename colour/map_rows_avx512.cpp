// The mapping with 512-bit vectors: a window of 64 slots in one register per channel.
#if defined(__x86_64__)

#include "colour/map_kernels.h"

// GCC 12's own 512-to-256-bit casts start from a deliberately undefined register and
// warn about it when inlined into a function with a target attribute (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <algorithm>

#define TINTFOLD_AVX512 __attribute__((target("avx512f,avx512bw,popcnt")))
#define TINTFOLD_AVX512_INLINE __attribute__((target("avx512f,avx512bw,popcnt"), always_inline)) inline

namespace tintfold::kernels {
namespace {

TINTFOLD_AVX512_INLINE __m512i distance_bytes(__m512i a, __m512i b) {
    return _mm512_sub_epi8(_mm512_max_epu8(a, b), _mm512_min_epu8(a, b));
}

// The smallest of (distance << 8 | slot) over the 64 entries from `first`: the
// nearest of them, the lowest slot number among equals. Distances saturate at 255.
TINTFOLD_AVX512_INLINE __m512i window_keys(const sum_ordered_palette& palette, std::size_t first, __m512i v0,
                                           __m512i v1, __m512i v2) {
    const __m512i d0 = distance_bytes(_mm512_loadu_si512(&palette.channel[0][first]), v0);
    const __m512i d1 = distance_bytes(_mm512_loadu_si512(&palette.channel[1][first]), v1);
    const __m512i d2 = distance_bytes(_mm512_loadu_si512(&palette.channel[2][first]), v2);
    const __m512i distance = _mm512_adds_epu8(_mm512_adds_epu8(d0, d1), d2);
    const __m512i slot = _mm512_loadu_si512(&palette.slot[first]);
    return _mm512_min_epu16(_mm512_unpacklo_epi8(slot, distance), _mm512_unpackhi_epi8(slot, distance));
}

TINTFOLD_AVX512_INLINE unsigned smallest_key(__m512i keys) {
    const __m256i half = _mm256_min_epu16(_mm512_castsi512_si256(keys), _mm512_extracti64x4_epi64(keys, 1));
    const __m128i quarter = _mm_min_epu16(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_minpos_epu16(quarter))) & 0xFFFF;
}

// Every entry, for the pixels whose window could not rule out the rest.
TINTFOLD_AVX512 std::uint8_t search_everything(const sum_ordered_palette& palette, int c0, int c1, int c2) {
    const __m512i v0 = _mm512_set1_epi8(static_cast<char>(c0));
    const __m512i v1 = _mm512_set1_epi8(static_cast<char>(c1));
    const __m512i v2 = _mm512_set1_epi8(static_cast<char>(c2));
    __m512i keys = _mm512_set1_epi16(-1);
    for (std::size_t first = 0; first < palette.count; first += sum_ordered_palette::window) {
        keys = _mm512_min_epu16(keys, window_keys(palette, first, v0, v1, v2));
    }
    const unsigned key = smallest_key(keys);
    if (key >> 8 < 255) return static_cast<std::uint8_t>(key);
    // Nothing within 254: the byte distances saturated and cannot tell the slots apart.
    return nearest_slot(palette.by_slot, c0, c1, c2);
}

struct row_state {
    const std::uint8_t* pixel;
    std::uint8_t* index;
    int e0, e1, e2;
};

TINTFOLD_AVX512_INLINE void map_pixel(const sum_ordered_palette& palette, __m512i sum_every_8th,
                                      row_state& row) {
    const int c0 = std::clamp(row.pixel[0] + row.e0, 0, 255);
    const int c1 = std::clamp(row.pixel[1] + row.e1, 0, 255);
    const int c2 = std::clamp(row.pixel[2] + row.e2, 0, 255);
    const int sum = c0 + c1 + c2;

    // Centre the window on where the pixel's sum falls in the order.
    const __mmask32 below =
        _mm512_cmplt_epu16_mask(sum_every_8th, _mm512_set1_epi16(static_cast<short>(sum)));
    const int first_guess = 8 * __builtin_popcount(below) - 36;
    const std::size_t first =
        static_cast<std::size_t>(std::clamp(first_guess, 0, static_cast<int>(palette.last_window_start)));

    const unsigned key = smallest_key(window_keys(palette, first, _mm512_set1_epi8(static_cast<char>(c0)),
                                                  _mm512_set1_epi8(static_cast<char>(c1)),
                                                  _mm512_set1_epi8(static_cast<char>(c2))));
    const int best = static_cast<int>(key >> 8);
    std::uint8_t slot = static_cast<std::uint8_t>(key);
    if (best == 255 || sum - palette.sum_around[first] <= best ||
        palette.sum_around[first + sum_ordered_palette::window + 1] - sum <= best) [[unlikely]] {
        slot = search_everything(palette, c0, c1, c2);
    }

    row.e0 = c0 - palette.by_slot.channel[0][slot];
    row.e1 = c1 - palette.by_slot.channel[1][slot];
    row.e2 = c2 - palette.by_slot.channel[2][slot];
    *row.index++ = slot;
    row.pixel += 3;
}

// Several rows side by side: each pixel waits for its left neighbour's carry, and
// rows are independent, so working on a few at once keeps the core busy meanwhile.
template <int count>
TINTFOLD_AVX512 void map_row_group(const sum_ordered_palette& palette, const row_span& rows,
                                   std::uint32_t first) {
    const __m512i sum_every_8th = _mm512_load_si512(palette.sum_every_8th);
    row_state row[count];
    for (int k = 0; k < count; ++k) {
        row[k] = {rows.pixels + (first + k) * rows.pixel_stride,
                  rows.indices + (first + k) * rows.index_stride, 0, 0, 0};
    }
    for (std::uint32_t x = 0; x < rows.width; ++x) {
        for (int k = 0; k < count; ++k) map_pixel(palette, sum_every_8th, row[k]);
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
