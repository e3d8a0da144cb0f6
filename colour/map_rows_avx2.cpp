// The mapping with 256-bit vectors: a window of 64 slots in two registers per channel.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "colour/map_kernels.h"

#define TINTFOLD_AVX2 __attribute__((target("avx2,popcnt")))
#define TINTFOLD_AVX2_INLINE __attribute__((target("avx2,popcnt"), always_inline)) inline

namespace tintfold::kernels {
namespace {

TINTFOLD_AVX2_INLINE __m256i load(const std::uint8_t* at) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

TINTFOLD_AVX2_INLINE __m256i distance_bytes(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
}

// The smallest of (distance << 8 | slot) over 32 entries of the window at `step`, in each
// 16-bit lane of the result. Distances saturate at 255.
TINTFOLD_AVX2_INLINE __m256i half_window_keys(const sum_ordered_palette& palette, int step, std::size_t half,
                                              const __m256i (&value)[3]) {
    const __m256i d0 = distance_bytes(load(palette.window_channel(0, step) + half), value[0]);
    const __m256i d1 = distance_bytes(load(palette.window_channel(1, step) + half), value[1]);
    const __m256i d2 = distance_bytes(load(palette.window_channel(2, step) + half), value[2]);
    const __m256i distance = _mm256_adds_epu8(_mm256_adds_epu8(d0, d1), d2);
    const __m256i slot = load(palette.window_slot(step) + half);
    return _mm256_min_epu16(_mm256_unpacklo_epi8(slot, distance), _mm256_unpackhi_epi8(slot, distance));
}

TINTFOLD_AVX2_INLINE __m256i window_keys(const sum_ordered_palette& palette, int step,
                                         const __m256i (&value)[3]) {
    return _mm256_min_epu16(half_window_keys(palette, step, 0, value),
                            half_window_keys(palette, step, 32, value));
}

TINTFOLD_AVX2_INLINE unsigned smallest_key(__m256i keys) {
    const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(keys), _mm256_extracti128_si256(keys, 1));
    return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_minpos_epu16(half))) & 0xFFFF;
}

// Each of the three bytes of `colour` in every byte of a register.
TINTFOLD_AVX2_INLINE void broadcast_channels(__m128i colour, __m256i (&value)[3]) {
    value[0] = _mm256_broadcastb_epi8(colour);
    value[1] = _mm256_broadcastb_epi8(_mm_srli_epi32(colour, 8));
    value[2] = _mm256_broadcastb_epi8(_mm_srli_epi32(colour, 16));
}

// Every entry, for the pixels whose window could not rule out the rest.
TINTFOLD_AVX2 std::uint8_t search_everything(const sum_ordered_palette& palette, __m128i colour) {
    __m256i value[3];
    broadcast_channels(colour, value);
    __m256i keys = _mm256_set1_epi16(-1);
    for (int step = 0; 8 * static_cast<std::size_t>(step) < palette.count; step += 8) {
        keys = _mm256_min_epu16(keys, window_keys(palette, step, value));
    }
    const unsigned key = smallest_key(keys);
    if (key >> 8 < 255) return static_cast<std::uint8_t>(key);
    // Nothing within 254: the byte distances saturated and cannot tell the slots apart.
    const unsigned c = static_cast<unsigned>(_mm_cvtsi128_si32(colour));
    return nearest_slot(palette.by_slot, c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
}

// A stretch of one row prepared ahead of the carry: the pixels as four bytes each,
// and for each pixel where its window starts (a byte offset into the shifted entries,
// found from the pixel's own sum) and the sums of the entries just outside it. None of
// this depends on the previous pixel, so it is done 8 pixels at a time, leaving the
// per-pixel loop only what the carry really holds up.
constexpr std::uint32_t stretch = 128;

struct row_plan {
    alignas(32) std::uint32_t pixel[stretch];
    alignas(32) std::uint32_t window[stretch];
    alignas(32) std::int32_t below[stretch];
    alignas(32) std::int32_t above[stretch];
    alignas(32) std::int32_t sum[stretch];
};

// The window-start sums split for a two-level search: every 32nd entry's sum, then the
// four every-8th sums inside each run of 32 (fine[j][b] is that of entry 32b + 8j).
// And by window step, the sums of the entries just before and just after the window.
struct window_tables {
    __m256i coarse;
    __m256i fine[4];
    __m256i last_step;
    alignas(32) std::int32_t below[32];
    alignas(32) std::int32_t above[32];
};

TINTFOLD_AVX2 void make_window_tables(const sum_ordered_palette& palette, window_tables& tables) {
    alignas(32) std::int32_t coarse[8], fine[4][8];
    for (int b = 0; b < 8; ++b) {
        coarse[b] = palette.sum_every_8th[4 * b];
        for (int j = 0; j < 4; ++j) fine[j][b] = palette.sum_every_8th[4 * b + j];
    }
    tables.coarse = _mm256_load_si256(reinterpret_cast<const __m256i*>(coarse));
    for (int j = 0; j < 4; ++j) tables.fine[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(fine[j]));
    tables.last_step = _mm256_set1_epi32(palette.last_window_step);
    for (int q = 0; q < 32; ++q) {
        tables.below[q] = palette.sum_around[std::min(8 * q, 256 + 64 + 1)];
        tables.above[q] = palette.sum_around[std::min(8 * q + 65, 256 + 64 + 1)];
    }
}

TINTFOLD_AVX2 void plan_row(const window_tables& tables, const std::uint8_t* pixels, std::uint32_t count,
                            row_plan& plan) {
    // Twelve bytes (four pixels) into each 128-bit lane, then each pixel into a 32-bit lane.
    const __m256i spread_dwords = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const __m256i spread_bytes = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                                  0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i ones8 = _mm256_set1_epi8(1), ones16 = _mm256_set1_epi16(1), one = _mm256_set1_epi32(1);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (std::uint32_t i = 0; i < count; i += 8) {
        // A masked load of the whole 32-bit words that hold the pixels: past a row's last
        // pixel only its padding (which makes the row a multiple of 4) can be touched.
        const std::uint32_t n = std::min<std::uint32_t>(8, count - i);
        const __m256i words = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>((3 * n + 3) / 4)), lane);
        const __m256i raw =
            _mm256_maskload_epi32(reinterpret_cast<const int*>(pixels + 3 * std::size_t{i}), words);
        const __m256i pixel =
            _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(raw, spread_dwords), spread_bytes);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&plan.pixel[i]), pixel);

        // The pixel's place among the every-8th sums: first the run of 32, then within it.
        const __m256i sum = _mm256_madd_epi16(_mm256_maddubs_epi16(pixel, ones8), ones16);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&plan.sum[i]), sum);
        __m256i runs_below = _mm256_setzero_si256();
        for (int b = 0; b < 8; ++b) {
            const __m256i boundary = _mm256_permutevar8x32_epi32(tables.coarse, _mm256_set1_epi32(b));
            runs_below = _mm256_sub_epi32(runs_below, _mm256_cmpgt_epi32(sum, boundary));
        }
        const __m256i run = _mm256_max_epi32(_mm256_sub_epi32(runs_below, one), _mm256_setzero_si256());
        __m256i below_count = _mm256_slli_epi32(run, 2);
        for (int j = 0; j < 4; ++j) {
            const __m256i boundary = _mm256_permutevar8x32_epi32(tables.fine[j], run);
            below_count = _mm256_sub_epi32(below_count, _mm256_cmpgt_epi32(sum, boundary));
        }
        const __m256i step = _mm256_min_epi32(
            _mm256_max_epi32(_mm256_sub_epi32(below_count, _mm256_set1_epi32(4)), _mm256_setzero_si256()),
            tables.last_step);
        // Copy step % 8 (1024 bytes each), 64 bytes per 8 steps within it.
        const __m256i offset =
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(step, _mm256_set1_epi32(7)), 10),
                            _mm256_slli_epi32(_mm256_srli_epi32(step, 3), 6));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&plan.window[i]), offset);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&plan.below[i]),
                           _mm256_i32gather_epi32(tables.below, step, 4));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&plan.above[i]),
                           _mm256_i32gather_epi32(tables.above, step, 4));
    }
}

struct row_cursor {
    const std::uint8_t* pixels;
    std::uint8_t* indices;
    __m128i carry;  // 16-bit lanes 0 to 2; the others stay 0
};

TINTFOLD_AVX2_INLINE __m256i half_keys(const std::uint8_t* entries, const __m256i (&value)[3]) {
    const __m256i d0 = distance_bytes(load(entries), value[0]);
    const __m256i d1 = distance_bytes(load(entries + 256), value[1]);
    const __m256i d2 = distance_bytes(load(entries + 512), value[2]);
    const __m256i distance = _mm256_adds_epu8(_mm256_adds_epu8(d0, d1), d2);
    const __m256i slot = load(entries + 768);
    return _mm256_min_epu16(_mm256_unpacklo_epi8(slot, distance), _mm256_unpackhi_epi8(slot, distance));
}

// The window entries of exactly `pixel`'s colour, one bit each.
TINTFOLD_AVX2_INLINE std::uint32_t half_same(const std::uint8_t* entries, std::uint32_t pixel) {
    const __m256i same = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_cmpeq_epi8(load(entries), _mm256_set1_epi8(static_cast<char>(pixel))),
            _mm256_cmpeq_epi8(load(entries + 256), _mm256_set1_epi8(static_cast<char>(pixel >> 8)))),
        _mm256_cmpeq_epi8(load(entries + 512), _mm256_set1_epi8(static_cast<char>(pixel >> 16))));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(same));
}

// The slot holding exactly the colour of pixel i, for a pixel that arrives with no carry;
// false when there is none or it could lie outside the window. Every entry of the
// pixel's own sum lies in the window when the entries just outside it have other sums,
// and entries of one colour share a sum and come in slot order, so the first match is
// the lowest slot of that colour: the slot the full search would stop at.
TINTFOLD_AVX2_INLINE bool exact_slot(const sum_ordered_palette& palette, const row_plan& plan,
                                     std::uint32_t i, std::uint8_t& slot) {
    if (plan.below[i] >= plan.sum[i] || plan.above[i] <= plan.sum[i]) return false;
    const std::uint8_t* window = reinterpret_cast<const std::uint8_t*>(palette.shifted) + plan.window[i];
    const std::uint64_t same =
        half_same(window, plan.pixel[i]) | std::uint64_t{half_same(window + 32, plan.pixel[i])} << 32;
    if (same == 0) return false;
    slot = window[768 + std::countr_zero(same)];
    return true;
}

TINTFOLD_AVX2_INLINE void map_pixel(const sum_ordered_palette& palette, const row_plan& plan, std::uint32_t i,
                                    __m128i& carry, std::uint8_t* index) {
    // An exact match leaves the carry at zero, so runs of exact colours, as in an image
    // the palette holds completely, never wait on the carry.
    if (_mm_testz_si128(carry, carry) && exact_slot(palette, plan, i, *index)) return;

    // Pixel plus carry, clamped to 0..255 by the saturating pack.
    const __m128i wanted_wide =
        _mm_add_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(plan.pixel[i]))), carry);
    const __m128i wanted = _mm_packus_epi16(wanted_wide, wanted_wide);
    const int sum = _mm_cvtsi128_si32(_mm_sad_epu8(wanted, _mm_setzero_si128()));

    __m256i value[3];
    broadcast_channels(wanted, value);
    const std::uint8_t* window = reinterpret_cast<const std::uint8_t*>(palette.shifted) + plan.window[i];
    const unsigned key =
        smallest_key(_mm256_min_epu16(half_keys(window, value), half_keys(window + 32, value)));
    const int best = static_cast<int>(key >> 8);
    std::uint8_t slot = static_cast<std::uint8_t>(key);
    // Also true when the distance saturated (255): the window then tells nothing.
    const int margin = std::min({sum - plan.below[i], plan.above[i] - sum, 255});
    if (best >= margin) [[unlikely]] {
        slot = search_everything(palette, wanted);
    }

    const __m128i chosen = _mm_cvtsi32_si128(static_cast<int>(palette.colour_of_slot[slot]));
    carry = _mm_sub_epi16(_mm_cvtepu8_epi16(wanted), _mm_cvtepu8_epi16(chosen));
    *index = slot;
}

// Several rows side by side: each pixel waits for its left neighbour's carry, and
// rows are independent, so working on a few at once keeps the core busy meanwhile.
template <int count>
TINTFOLD_AVX2 void map_row_group(const sum_ordered_palette& palette, const window_tables& tables,
                                 const row_span& rows, std::uint32_t first) {
    static_assert(sizeof(sum_ordered_palette::entries) == 1024);
    row_plan plan[count];
    row_cursor row[count];
    for (int k = 0; k < count; ++k) {
        row[k] = {rows.pixels + (first + k) * rows.pixel_stride,
                  rows.indices + (first + k) * rows.index_stride, _mm_setzero_si128()};
    }
    for (std::uint32_t x = 0; x < rows.width; x += stretch) {
        const std::uint32_t n = std::min(stretch, rows.width - x);
        for (int k = 0; k < count; ++k) plan_row(tables, row[k].pixels + 3 * std::size_t{x}, n, plan[k]);
        for (std::uint32_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
            for (int k = 0; k < count; ++k)
                map_pixel(palette, plan[k], i, row[k].carry, row[k].indices + x + i);
        }
    }
}

}  // namespace

TINTFOLD_AVX2 void map_rows_avx2(const sum_ordered_palette& palette, const row_span& rows) {
    window_tables tables;
    make_window_tables(palette, tables);
    std::uint32_t row = 0;
    for (; row + 4 <= rows.rows; row += 4) map_row_group<4>(palette, tables, rows, row);
    for (; row < rows.rows; ++row) map_row_group<1>(palette, tables, rows, row);
}

}  // namespace tintfold::kernels

#endif
