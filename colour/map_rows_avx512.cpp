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
#include <bit>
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

// A stretch of one row prepared ahead of the carry: the pixels as four bytes each,
// and for each pixel where its window starts (a byte offset into the shifted entries,
// found from the pixel's own sum) and the sums of the entries just outside it. None of
// this depends on the previous pixel, so it is done 16 pixels at a time, leaving the
// per-pixel loop only what the carry really holds up.
constexpr std::uint32_t stretch = 128;

struct row_plan {
    alignas(64) std::uint32_t pixel[stretch];
    alignas(64) std::uint32_t window[stretch];
    alignas(64) std::int32_t below[stretch];
    alignas(64) std::int32_t above[stretch];
    alignas(64) std::int32_t sum[stretch];
};

// Tables indexed by window step: its byte offset, and the sums of the entries just
// before and just after it.
struct window_tables {
    __m512i boundary_lo, boundary_hi;  // sum_every_8th as 32-bit lanes
    __m512i below_lo, below_hi, above_lo, above_hi;
    __m512i last_step;
};

TINTFOLD_AVX512 window_tables make_window_tables(const sum_ordered_palette& palette) {
    alignas(64) std::int32_t boundary[32], below[32], above[32];
    for (int q = 0; q < 32; ++q) {
        boundary[q] = palette.sum_every_8th[q];
        below[q] = palette.sum_around[std::min(8 * q, 256 + 64 + 1)];
        above[q] = palette.sum_around[std::min(8 * q + 65, 256 + 64 + 1)];
    }
    window_tables tables;
    tables.boundary_lo = _mm512_load_si512(boundary);
    tables.boundary_hi = _mm512_load_si512(boundary + 16);
    tables.below_lo = _mm512_load_si512(below);
    tables.below_hi = _mm512_load_si512(below + 16);
    tables.above_lo = _mm512_load_si512(above);
    tables.above_hi = _mm512_load_si512(above + 16);
    tables.last_step = _mm512_set1_epi32(palette.last_window_step);
    return tables;
}

TINTFOLD_AVX512 void plan_row(const window_tables& tables, const std::uint8_t* pixels, std::uint32_t count,
                              row_plan& plan) {
    // Twelve bytes (four pixels) into each 128-bit lane, then each pixel into a 32-bit lane.
    const __m512i spread_dwords = _mm512_set_epi32(0, 11, 10, 9, 0, 8, 7, 6, 0, 5, 4, 3, 0, 2, 1, 0);
    const __m512i spread_bytes =
        _mm512_broadcast_i32x4(_mm_set_epi8(-1, 11, 10, 9, -1, 8, 7, 6, -1, 5, 4, 3, -1, 2, 1, 0));
    const __m512i ones8 = _mm512_set1_epi8(1), ones16 = _mm512_set1_epi16(1);
    for (std::uint32_t i = 0; i < count; i += 16) {
        // A masked load: the bytes past the stretch, possibly past the block, are not read.
        const std::uint32_t n = std::min<std::uint32_t>(16, count - i);
        const __mmask64 bytes = n == 16 ? ~__mmask64{0} >> 16 : (__mmask64{1} << (3 * n)) - 1;
        const __m512i raw = _mm512_maskz_loadu_epi8(bytes, pixels + 3 * std::size_t{i});
        const __m512i pixel = _mm512_shuffle_epi8(_mm512_permutexvar_epi32(spread_dwords, raw), spread_bytes);
        _mm512_store_si512(&plan.pixel[i], pixel);

        const __m512i sum = _mm512_madd_epi16(_mm512_maddubs_epi16(pixel, ones8), ones16);
        _mm512_store_si512(&plan.sum[i], sum);
        // How many of the 32 boundary sums lie below the pixel's sum, by halving.
        __m512i below_count = _mm512_setzero_si512();
        for (int half = 16; half > 0; half /= 2) {
            const __m512i probe_at = _mm512_add_epi32(below_count, _mm512_set1_epi32(half - 1));
            const __m512i probe = _mm512_permutex2var_epi32(tables.boundary_lo, probe_at, tables.boundary_hi);
            const __mmask16 lower = _mm512_cmplt_epi32_mask(probe, sum);
            below_count = _mm512_mask_add_epi32(below_count, lower, below_count, _mm512_set1_epi32(half));
        }
        const __m512i step = _mm512_min_epi32(
            _mm512_max_epi32(_mm512_sub_epi32(below_count, _mm512_set1_epi32(4)), _mm512_setzero_si512()),
            tables.last_step);
        // Copy step % 8 (1024 bytes each), 64 bytes per 8 steps within it.
        const __m512i offset =
            _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(step, _mm512_set1_epi32(7)), 10),
                            _mm512_slli_epi32(_mm512_srli_epi32(step, 3), 6));
        _mm512_store_si512(&plan.window[i], offset);
        _mm512_store_si512(&plan.below[i], _mm512_permutex2var_epi32(tables.below_lo, step, tables.below_hi));
        _mm512_store_si512(&plan.above[i], _mm512_permutex2var_epi32(tables.above_lo, step, tables.above_hi));
    }
}

struct row_cursor {
    const std::uint8_t* pixels;
    std::uint8_t* indices;
    __m128i carry;  // 16-bit lanes 0 to 2; the others stay 0
};

// The slot holding exactly the colour of pixel i, for a pixel that arrives with no carry;
// false when there is none or it could lie outside the window. Every entry of the
// pixel's own sum lies in the window when the entries just outside it have other sums,
// and entries of one colour share a sum and come in slot order, so the first match is
// the lowest slot of that colour: the slot the full search would stop at.
TINTFOLD_AVX512_INLINE bool exact_slot(const sum_ordered_palette& palette, const row_plan& plan,
                                       std::uint32_t i, std::uint8_t& slot) {
    if (plan.below[i] >= plan.sum[i] || plan.above[i] <= plan.sum[i]) return false;
    const std::uint8_t* window = reinterpret_cast<const std::uint8_t*>(palette.shifted) + plan.window[i];
    const std::uint32_t pixel = plan.pixel[i];
    __mmask64 same =
        _mm512_cmpeq_epi8_mask(_mm512_load_si512(window), _mm512_set1_epi8(static_cast<char>(pixel)));
    same = _mm512_mask_cmpeq_epi8_mask(same, _mm512_load_si512(window + 256),
                                       _mm512_set1_epi8(static_cast<char>(pixel >> 8)));
    same = _mm512_mask_cmpeq_epi8_mask(same, _mm512_load_si512(window + 512),
                                       _mm512_set1_epi8(static_cast<char>(pixel >> 16)));
    if (same == 0) return false;
    slot = window[768 + std::countr_zero(same)];
    return true;
}

TINTFOLD_AVX512_INLINE void map_pixel(const sum_ordered_palette& palette, const row_plan& plan,
                                      std::uint32_t i, __m128i& carry, std::uint8_t* index) {
    // An exact match leaves the carry at zero, so runs of exact colours, as in an image
    // the palette holds completely, never wait on the carry.
    if (_mm_testz_si128(carry, carry) && exact_slot(palette, plan, i, *index)) return;

    // Pixel plus carry, clamped to 0..255 by the saturating pack.
    const __m128i wanted_wide =
        _mm_add_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(plan.pixel[i]))), carry);
    const __m128i wanted = _mm_packus_epi16(wanted_wide, wanted_wide);
    const int sum = _mm_cvtsi128_si32(_mm_sad_epu8(wanted, _mm_setzero_si128()));

    __m512i value[3];
    broadcast_channels(wanted, value);
    const std::uint8_t* window = reinterpret_cast<const std::uint8_t*>(palette.shifted) + plan.window[i];
    const __m512i d0 = distance_bytes(_mm512_load_si512(window), value[0]);
    const __m512i d1 = distance_bytes(_mm512_load_si512(window + 256), value[1]);
    const __m512i d2 = distance_bytes(_mm512_load_si512(window + 512), value[2]);
    const __m512i distance = _mm512_adds_epu8(_mm512_adds_epu8(d0, d1), d2);
    const __m512i slot_numbers = _mm512_load_si512(window + 768);
    const unsigned key = smallest_key(_mm512_min_epu16(_mm512_unpacklo_epi8(slot_numbers, distance),
                                                       _mm512_unpackhi_epi8(slot_numbers, distance)));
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
TINTFOLD_AVX512 void map_row_group(const sum_ordered_palette& palette, const window_tables& tables,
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

TINTFOLD_AVX512 void map_rows_avx512(const sum_ordered_palette& palette, const row_span& rows) {
    const window_tables tables = make_window_tables(palette);
    std::uint32_t row = 0;
    for (; row + 4 <= rows.rows; row += 4) map_row_group<4>(palette, tables, rows, row);
    for (; row < rows.rows; ++row) map_row_group<1>(palette, tables, rows, row);
}

}  // namespace tintfold::kernels

#endif
