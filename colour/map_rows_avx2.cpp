// The mapping with 256-bit vectors: a window of 64 slots in two registers per channel.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>

#include "colour/map_kernels.h"

#define TINTFOLD_AVX2 __attribute__((target("avx2,popcnt")))
#define TINTFOLD_AVX2_INLINE __attribute__((target("avx2,popcnt"), always_inline)) inline

namespace tintfold::kernels {
namespace {

TINTFOLD_AVX2_INLINE __m256i load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

TINTFOLD_AVX2_INLINE __m256i distance_bytes(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
}

// The smallest of (distance << 8 | slot) over the 32 entries from `first`, in each
// 16-bit lane of the result. Distances saturate at 255.
TINTFOLD_AVX2_INLINE __m256i half_window_keys(const sum_ordered_palette& palette, std::size_t first,
                                              __m256i v0, __m256i v1, __m256i v2) {
    const __m256i d0 = distance_bytes(load(&palette.channel[0][first]), v0);
    const __m256i d1 = distance_bytes(load(&palette.channel[1][first]), v1);
    const __m256i d2 = distance_bytes(load(&palette.channel[2][first]), v2);
    const __m256i distance = _mm256_adds_epu8(_mm256_adds_epu8(d0, d1), d2);
    const __m256i slot = load(&palette.slot[first]);
    return _mm256_min_epu16(_mm256_unpacklo_epi8(slot, distance), _mm256_unpackhi_epi8(slot, distance));
}

TINTFOLD_AVX2_INLINE __m256i window_keys(const sum_ordered_palette& palette, std::size_t first, __m256i v0,
                                         __m256i v1, __m256i v2) {
    return _mm256_min_epu16(half_window_keys(palette, first, v0, v1, v2),
                            half_window_keys(palette, first + 32, v0, v1, v2));
}

TINTFOLD_AVX2_INLINE unsigned smallest_key(__m256i keys) {
    const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(keys), _mm256_extracti128_si256(keys, 1));
    return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_minpos_epu16(half))) & 0xFFFF;
}

TINTFOLD_AVX2_INLINE __m256i broadcast(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }

// Every entry, for the pixels whose window could not rule out the rest.
TINTFOLD_AVX2 std::uint8_t search_everything(const sum_ordered_palette& palette, int c0, int c1, int c2) {
    const __m256i v0 = broadcast(c0), v1 = broadcast(c1), v2 = broadcast(c2);
    __m256i keys = _mm256_set1_epi16(-1);
    for (std::size_t first = 0; first < palette.count; first += sum_ordered_palette::window) {
        keys = _mm256_min_epu16(keys, window_keys(palette, first, v0, v1, v2));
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

TINTFOLD_AVX2_INLINE void map_pixel(const sum_ordered_palette& palette, __m256i sum_every_8th_lo,
                                    __m256i sum_every_8th_hi, row_state& row) {
    const int c0 = std::clamp(row.pixel[0] + row.e0, 0, 255);
    const int c1 = std::clamp(row.pixel[1] + row.e1, 0, 255);
    const int c2 = std::clamp(row.pixel[2] + row.e2, 0, 255);
    const int sum = c0 + c1 + c2;

    // Centre the window on where the pixel's sum falls in the order.
    const __m256i sum_v = _mm256_set1_epi16(static_cast<short>(sum));
    const __m256i below_lo = _mm256_cmpgt_epi16(sum_v, sum_every_8th_lo);
    const __m256i below_hi = _mm256_cmpgt_epi16(sum_v, sum_every_8th_hi);
    const unsigned below =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(below_lo, below_hi)));
    const int first_guess = 8 * __builtin_popcount(below) - 36;
    const std::size_t first =
        static_cast<std::size_t>(std::clamp(first_guess, 0, static_cast<int>(palette.last_window_start)));

    const unsigned key =
        smallest_key(window_keys(palette, first, broadcast(c0), broadcast(c1), broadcast(c2)));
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
TINTFOLD_AVX2 void map_row_group(const sum_ordered_palette& palette, const row_span& rows,
                                 std::uint32_t first) {
    const __m256i sum_every_8th_lo =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(palette.sum_every_8th));
    const __m256i sum_every_8th_hi =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(palette.sum_every_8th + 16));
    row_state row[count];
    for (int k = 0; k < count; ++k) {
        row[k] = {rows.pixels + (first + k) * rows.pixel_stride,
                  rows.indices + (first + k) * rows.index_stride, 0, 0, 0};
    }
    for (std::uint32_t x = 0; x < rows.width; ++x) {
        for (int k = 0; k < count; ++k) map_pixel(palette, sum_every_8th_lo, sum_every_8th_hi, row[k]);
    }
}

}  // namespace

TINTFOLD_AVX2 void map_rows_avx2(const sum_ordered_palette& palette, const row_span& rows) {
    std::uint32_t row = 0;
    for (; row + 4 <= rows.rows; row += 4) map_row_group<4>(palette, rows, row);
    for (; row < rows.rows; ++row) map_row_group<1>(palette, rows, row);
}

}  // namespace tintfold::kernels

#endif
