// The mapping's kernels, written once and compiled by Highway for every CPU target it
// knows (included by map_indices.cpp through foreach_target.h). Private to the mapping.
//
// The plain-integer kernel looks a pixel up in a hash of the palette when it arrives
// without a carry, and otherwise starts with a window of the palette in order of
// channel sum, centred where the wanted colour's own sum falls. The vector kernels
// compare the few slots that a table by colour cell lists for the colour, or, on
// 32-byte vectors where the slots lie close together, the block of the colour's bucket
// by sum and blue less red, two rows sharing each vector, a half each; a colour whose
// cell lists too many slots is searched from a window by channel sum or that block.
// An image too small to pay for those tables (palette_search::tables_from_pixels) takes
// the window by channel sum for every colour. Only when an entry outside a window or
// block could still be as near as the best one found there are the entries of near
// enough sums searched as well. The carry makes every pixel wait for its left
// neighbour, so a few rows are mapped side by side.

// Per-target include guard, toggled by foreach_target.h for each target.
#if defined(TINTFOLD_COLOUR_MAP_INDICES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TINTFOLD_COLOUR_MAP_INDICES_INL_H_
#undef TINTFOLD_COLOUR_MAP_INDICES_INL_H_
#else
#define TINTFOLD_COLOUR_MAP_INDICES_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "colour/palette_search.h"

HWY_BEFORE_NAMESPACE();
namespace tintfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using mapping::nearest_slot;
using mapping::palette_search;
using mapping::row_span;

// What a search returns: distance << 8 | slot, so that the smallest key is the nearest
// slot and, among equally near ones, the lowest.
using search_key = std::uint32_t;

// The entries that could still be as near to the colour as the best one its first
// window found: those whose sum lies within that distance of the colour's sum, entries
// [lo, hi) of the search. False when the distance reached 255, where byte distances stop
// telling entries apart.
HWY_INLINE bool rest_of_search(const palette_search& search, int sum, search_key best, std::size_t& lo,
                               std::size_t& hi) {
    const int distance = static_cast<int>(best >> 8);
    if (distance >= 255) return false;
    lo = search.rank[std::max(sum - distance, 0)];
    hi = search.rank[std::min(sum + distance + 1, static_cast<int>(palette_search::sums))];
    return true;
}

// True when every pixel of rows [first, first + count) is a palette colour, having
// written their slots: such rows carry nothing and need no search. False at the first
// pixel that is not; its rows are then left to the search.
HWY_INLINE bool look_up_rows(const palette_search& search, const row_span& rows, std::uint32_t first,
                             std::uint32_t count) {
    // In locals: the stores of slot numbers could otherwise change them for all the
    // compiler knows.
    const std::uint32_t width = rows.width;
    for (std::uint32_t row = first; row < first + count; ++row) {
        const std::uint8_t* p = rows.pixels + row * rows.pixel_stride;
        std::uint8_t* const q = rows.indices + row * rows.index_stride;
        // The next pixel's first byte comes along and is masked off; a row's last
        // pixel may end the pixel block, so it is read byte by byte.
        for (std::uint32_t x = 0; x + 1 < width; ++x, p += 3) {
            std::uint32_t colour;
            std::memcpy(&colour, p, 4);
            const int slot = search.exact(colour & 0xFFFFFF);
            if (slot < 0) return false;
            q[x] = static_cast<std::uint8_t>(slot);
        }
        const int slot = search.exact(static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16));
        if (slot < 0) return false;
        q[width - 1] = static_cast<std::uint8_t>(slot);
    }
    return true;
}

// Maps the rows in groups side by side: each pixel waits for its left neighbour's
// carry, and rows are independent, so working on a few at once keeps the core busy
// meanwhile. While every row so far has been all palette colours (an image of at
// most 256 colours), a group is first looked up; the first group that is not goes to
// the search, and so does every later one, so an image that needs the search pays for
// at most one group looked at twice.
template <class Mapper>
void map_all_rows(palette_search& search, const row_span& rows) {
    // The reader's widths start at 1; the last pixel of a row is stepped on its own.
    assert(rows.width >= 1);
    constexpr std::size_t in_flight = Mapper::rows_in_flight;
    typename Mapper::image_state state;
    bool lossless = true;
    std::uint32_t row = 0;
    for (; row + in_flight <= rows.rows; row += in_flight) {
        if (lossless && look_up_rows(search, rows, row, in_flight)) continue;
        lossless = false;
        Mapper::template map_group<in_flight>(search, rows, row, state);
    }
    for (; row < rows.rows; ++row) {
        if (lossless && look_up_rows(search, rows, row, 1)) continue;
        lossless = false;
        Mapper::template map_group<1>(search, rows, row, state);
    }
}

// The search in plain integers, in fixed blocks of 16-bit keys that a compiler may still
// spread over whatever vectors the machine has. SCALAR takes it because its vectors hold
// one lane, too few for the byte pairs vector_mapper builds its keys from. EMU128 takes
// it too: its vectors are arrays worked on a lane at a time, and vector_mapper's
// shuffles, sums of absolute differences and reductions cost so much there that it
// mapped 11 times slower (clang, -DHWY_COMPILE_ONLY_EMU128, tintfold_micro_bench: the
// photograph 1.70 s against 0.15 s, every colour 14.1 s against 1.06 s). GCC before
// 12.3 compiles SCALAR in EMU128's place.
template <std::size_t kFirstWindow>
struct lane_mapper {
    static constexpr std::size_t block = 32;
    static constexpr std::size_t first_window = kFirstWindow;
    static constexpr std::size_t rows_in_flight = 2;

    struct row {
        const std::uint8_t* pixel;
        std::uint8_t* index;
        int e0, e1, e2;
    };

    struct image_state {};

    template <std::size_t rows_in_group>
    static void map_group(const palette_search& search, const row_span& rows, std::uint32_t first,
                          image_state&) {
        row r[rows_in_group];
        for (std::size_t k = 0; k < rows_in_group; ++k) {
            r[k] = {rows.pixels + (first + k) * rows.pixel_stride,
                    rows.indices + (first + k) * rows.index_stride, 0, 0, 0};
        }
        const std::uint32_t width = rows.width;
        for (std::uint32_t x = 0; x < width; ++x) {
            [&]<std::size_t... k>(std::index_sequence<k...>) { (step(search, r[k]), ...); }
            (std::make_index_sequence<rows_in_group>());
        }
    }

    static HWY_INLINE void step(const palette_search& search, row& r) {
        const std::uint8_t* p = r.pixel;
        const int c0 = std::clamp(p[0] + r.e0, 0, 255);
        const int c1 = std::clamp(p[1] + r.e1, 0, 255);
        const int c2 = std::clamp(p[2] + r.e2, 0, 255);
        const std::uint8_t slot = find(search, c0, c1, c2, (r.e0 | r.e1 | r.e2) == 0);
        r.e0 = c0 - search.by_slot.slots[slot].blue;
        r.e1 = c1 - search.by_slot.slots[slot].green;
        r.e2 = c2 - search.by_slot.slots[slot].red;
        *r.index++ = slot;
        r.pixel += 3;
    }

    // The smallest key among entries [from, to), whole blocks, less 0x8000 so that signed
    // 16-bit order is key order; distances stop at 255 as the vectors' do.
    static HWY_INLINE std::int16_t smallest(const palette_search& search, int c0, int c1, int c2,
                                            std::size_t from, std::size_t to, std::int16_t best) {
        for (std::size_t i = from; i < to; i += block) {
            for (std::size_t j = i; j < i + block; ++j) {
                const int distance = std::abs(c0 - search.channel[0][j]) +
                                     std::abs(c1 - search.channel[1][j]) +
                                     std::abs(c2 - search.channel[2][j]);
                const int key = std::min(distance, 255) << 8 | search.slot[j];
                best = std::min(best, static_cast<std::int16_t>(key - 0x8000));
            }
        }
        return best;
    }

    static HWY_INLINE std::uint8_t find(const palette_search& search, int c0, int c1, int c2,
                                        bool carry_free) {
        const int sum = c0 + c1 + c2;
        if (carry_free) {
            const int slot = search.exact(static_cast<std::uint32_t>(c0 | c1 << 8 | c2 << 16));
            if (slot >= 0) return static_cast<std::uint8_t>(slot);
        }
        const std::size_t start = search.first_start[sum];
        std::int16_t best = smallest(search, c0, c1, c2, start, start + first_window, INT16_MAX);
        if (((best + 0x8000) >> 8) >= search.first_margin[sum]) {
            std::size_t lo, hi;
            if (!rest_of_search(search, sum, static_cast<search_key>(best + 0x8000), lo, hi)) {
                return nearest_slot(search.by_slot, c0, c1, c2);
            }
            best = smallest(search, c0, c1, c2, lo, start,
                            smallest(search, c0, c1, c2, start + first_window, hi, best));
        }
        return static_cast<std::uint8_t>(best);
    }
};

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

// The smallest lane. x86 reduces 128 bits at a time far faster than across a whole
// register, so wider registers are first folded in halves.
template <class D16>
HWY_INLINE search_key smallest_lane(D16 d16, hn::Vec<D16> keys) {
    if constexpr (!HWY_HAVE_SCALABLE && hn::MaxLanes(D16()) * sizeof(std::uint16_t) > 16) {
        const hn::Half<D16> half;
        return smallest_lane(half, hn::Min(hn::LowerHalf(half, keys), hn::UpperHalf(half, keys)));
    } else {
        return hn::GetLane(hn::MinOfLanes(d16, keys));
    }
}

// A cell's list position in the low 16 bits of each 64, where a sum of absolute
// differences leaves a distance; the other lanes never win.
template <std::size_t... k>
constexpr auto list_positions_of(std::index_sequence<k...>) {
    return std::array<std::uint16_t, sizeof...(k)>{(k % 4 == 0 ? k / 4 : 0xFFFF)...};
}
alignas(64) constexpr auto list_positions = list_positions_of(
    std::make_index_sequence<4 *
                             mapping::palette_search::list_slots(mapping::palette_search::coarse_cells)>());

// Blocks of one vector of byte lanes, `D`; the first window is one or a few of them.
//
// A colour is kept as its pixel triple in the low three bytes of every other 32-bit
// lane, zeros elsewhere, so that one shuffle spreads a channel over a whole vector and
// one sum of absolute differences gives the channel sum (in every 32-bit lane where a
// list's colours are compared four to a vector, see four_a_vector). A carry is kept as two such
// vectors, its positive and its negative part: saturating byte arithmetic then adds it
// and clamps at once, and takes the next one apart, without widening to 16 bits.
//
// Vectors may be scalable, without a size known to the compiler, so they live only in
// local variables and arguments, never in arrays or structures.
//
// With kWindowOnly, every colour takes the window by channel sum, for the small images
// that are mapped without the tables by cell and bucket.
template <class D, std::size_t kFirstWindow, bool kWindowOnly = false>
struct vector_mapper {
    using D16 = hn::Repartition<std::uint16_t, D>;
    using D32 = hn::Repartition<std::uint32_t, D>;
    using D64 = hn::Repartition<std::uint64_t, D>;
    using V = hn::Vec<D>;
    using K = hn::Vec<D16>;

    // The first look is short next to the carry each pixel waits for, so many rows
    // overlap it.
    static constexpr std::size_t rows_in_flight = 8;

    // The table by colour cell: small cells where the slots lie close together, large
    // ones (8 slots a list) where they lie far apart. With each distance one sum of
    // absolute differences, the large cell's four vectors beat the bucket's block of 32
    // on 16-byte vectors too (every colour, SSE4: 7.9 against 9.1 ns a pixel).
    static constexpr unsigned kCellShift = kFirstWindow == palette_search::narrow_window
                                               ? palette_search::fine_cells
                                               : palette_search::coarse_cells;
    static constexpr bool uses_cells = !kWindowOnly;

    struct image_state {};

    template <std::size_t rows_in_group>
    static void map_group(palette_search& search, const row_span& rows, std::uint32_t first, image_state&) {
        if constexpr (uses_cells) {
            assert(search.cell_shift == kCellShift);
            if (!search.cell_tables) mapping::prepare_cells(search);
        }
        // The rows' pointers as one column and two strides, which stay in registers.
        const std::uint8_t* const pixels = rows.pixels + first * rows.pixel_stride;
        std::uint8_t* const indices = rows.indices + first * rows.index_stride;
        const std::size_t pixel_stride = rows.pixel_stride, index_stride = rows.index_stride;
        const std::uint32_t width = rows.width;
        with_carries<rows_in_group>([&](auto&... carries) {
            std::uint32_t x = 0;
            for (; x + 1 < width; ++x) {
                step_rows<false, 0>(search, pixels + 3 * std::size_t{x}, pixel_stride, indices + x,
                                    index_stride, carries...);
            }
            // A row's last pixel is read byte by byte, since it may end the pixel block.
            step_rows<true, 0>(search, pixels + 3 * std::size_t{x}, pixel_stride, indices + x, index_stride,
                               carries...);
        });
    }

    // Each row's carry as its own pair of locals, the positive part first; `body` gets
    // them all.
    template <std::size_t count, class Body, class... Carries>
    static HWY_INLINE void with_carries(Body&& body, Carries&... carries) {
        if constexpr (count == 0) {
            body(carries...);
        } else {
            V up = hn::Zero(D()), down = hn::Zero(D());
            with_carries<count - 1>(body, carries..., up, down);
        }
    }

    template <bool last, std::size_t k>
    static HWY_INLINE void step_rows(palette_search&, const std::uint8_t*, std::size_t, std::uint8_t*,
                                     std::size_t) {}
    template <bool last, std::size_t k, class... Rest>
    static HWY_INLINE void step_rows(palette_search& search, const std::uint8_t* pixels,
                                     std::size_t pixel_stride, std::uint8_t* indices,
                                     std::size_t index_stride, V& up, V& down, Rest&... rest) {
        step<last>(search, pixels + k * pixel_stride, indices + k * index_stride, up, down);
        step_rows<last, k + 1>(search, pixels, pixel_stride, indices, index_stride, rest...);
    }

    // |a - b| of bytes, which have no absolute difference of their own here.
    static HWY_INLINE V distance(V a, V b) { return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a)); }

    // The sum of |a - b| over each 8 bytes, in a 64-bit lane. x86 has it as one
    // instruction, which this Highway (1.0) does not offer: elsewhere the differences
    // are taken first.
    static HWY_INLINE auto sums_of_distances(V a, V b) {
#if HWY_ARCH_X86
        if constexpr (sizeof(a.raw) == 16) {
            return decltype(hn::SumsOf8(a)){_mm_sad_epu8(a.raw, b.raw)};
        } else if constexpr (sizeof(a.raw) == 32) {
            return decltype(hn::SumsOf8(a)){_mm256_sad_epu8(a.raw, b.raw)};
        } else {
            return hn::SumsOf8(distance(a, b));
        }
#else
        return hn::SumsOf8(distance(a, b));
#endif
    }

    // The key of each of a vector's worth of entries, the smaller of each two, for the
    // colour whose channels w0, w1 and w2 hold in every lane; the entries' channels and
    // slots are read from the four pointers.
    static HWY_INLINE K keys(const std::uint8_t* blue, const std::uint8_t* green, const std::uint8_t* red,
                             const std::uint8_t* slots, V w0, V w1, V w2) {
        const D d;
        const V sum = hn::SaturatedAdd(
            hn::SaturatedAdd(distance(hn::LoadU(d, blue), w0), distance(hn::LoadU(d, green), w1)),
            distance(hn::LoadU(d, red), w2));
        const V slot = hn::LoadU(d, slots);
        const D16 d16;
        return hn::Min(hn::ZipLower(d16, slot, sum), hn::ZipUpper(d16, slot, sum));
    }
    // The smallest keys of entries [from, to) of the order by channel sum, in whole vectors.
    static HWY_INLINE K smallest(const palette_search& search, std::size_t from, std::size_t to, K so_far,
                                 V w0, V w1, V w2) {
        for (std::size_t i = from; i < to; i += hn::Lanes(D())) {
            so_far = hn::Min(so_far, keys(search.channel[0] + i, search.channel[1] + i, search.channel[2] + i,
                                          search.slot + i, w0, w1, w2));
        }
        return so_far;
    }
    static HWY_INLINE V channel(V colour, int c) { return hn::TableLookupBytes(colour, hn::Set(D(), c)); }

    // For the few pixels whose first look could not decide: every entry whose channel sum
    // lies near enough to the colour's for it to be as near as the best one so far.
    static HWY_NOINLINE search_key search_on(const palette_search& search, std::uint32_t colour, int sum,
                                             search_key best) {
        std::size_t lo, hi;
        if (!rest_of_search(search, sum, best, lo, hi)) {
            return 255u << 8 | nearest_slot(search.by_slot, colour & 0xFF, colour >> 8 & 0xFF, colour >> 16);
        }
        const V all = hn::BitCast(D(), hn::Set(D32(), colour));
        const V w0 = channel(all, 0), w1 = channel(all, 1), w2 = channel(all, 2);
        return std::min(best,
                        smallest_lane(D16(), smallest(search, lo, hi, hn::Set(D16(), 0xFFFF), w0, w1, w2)));
    }

    // The search for a colour whose cell lists too many slots, or for every colour of a
    // small image: the first look, at the window by channel sum or the bucket's block,
    // and where that cannot decide, the entries of near enough sums.
    static HWY_INLINE search_key search_colour(palette_search& search, V wanted) {
        const D d;
        const std::size_t sum = hn::GetLane(hn::SumsOf8(wanted));
        const V w0 = channel(wanted, 0), w1 = channel(wanted, 1), w2 = channel(wanted, 2);
        search_key best;
        int margin;
        if (kWindowOnly || (kFirstWindow == palette_search::narrow_window && hn::Lanes(d) > 16)) {
            // Slots close together, vectors of 32 bytes or more: the window by channel
            // sum, one vector; or a small image, which has no buckets.
            const std::size_t start = search.first_start[sum];
            best = smallest_lane(D16(),
                                 smallest(search, start + hn::Lanes(d), start + kFirstWindow,
                                          keys(search.channel[0] + start, search.channel[1] + start,
                                               search.channel[2] + start, search.slot + start, w0, w1, w2),
                                          w0, w1, w2));
            margin = search.first_margin[sum];
        } else {
            // The bucket's block: where the slots lie far apart a window by sum would be
            // 64 wide, and on 16-byte vectors the block of 16 is one vector where the
            // window by sum is two.
            const std::size_t bucket =
                palette_search::bucket_of(sum, hn::GetLane(hn::BitCast(D32(), wanted)));
            const std::uint8_t* block = mapping::bucket_block(search, bucket);
            constexpr std::size_t lanes = palette_search::bucket_lanes;
            K so_far = keys(block, block + lanes, block + 2 * lanes, block + 3 * lanes, w0, w1, w2);
            // What prepare_palette_search chose for this window, known here at compile
            // time so that the loop unrolls.
            constexpr std::size_t kept = kFirstWindow == palette_search::narrow_window ? 16 : 32;
            for (std::size_t i = hn::Lanes(d); i < kept; i += hn::Lanes(d)) {
                so_far = hn::Min(so_far, keys(block + i, block + lanes + i, block + 2 * lanes + i,
                                              block + 3 * lanes + i, w0, w1, w2));
            }
            best = smallest_lane(D16(), so_far);
            margin = search.bucket_margin[bucket];
        }
        if (static_cast<int>(best >> 8) >= margin) {
            best = search_on(search, hn::GetLane(hn::BitCast(D32(), wanted)), static_cast<int>(sum), best);
        }
        return best;
    }
    // The list for a cell not made yet, or for a colour whose cell lists too many slots:
    // the list of the one slot the search finds.
    static HWY_NOINLINE std::uint16_t rare_list(palette_search& search, std::size_t cell, std::uint16_t list,
                                                V wanted) {
        if (list == palette_search::cell_unmade) list = mapping::make_cell(search, cell);
        if (list != palette_search::cell_searched) return list;
        // The search takes the colour once a 64-bit lane.
        const V alone = hn::And(wanted, hn::BitCast(D(), hn::Set(D64(), 0xFFFFFFu)));
        return static_cast<std::uint16_t>(palette_search::first_list +
                                          static_cast<std::uint8_t>(search_colour(search, alone)));
    }

    // Where no sum of absolute differences serves (NEON, WebAssembly), a list's colours
    // are compared as they lie, four to a vector, with the wanted colour in every 32-bit
    // lane: two widening sums of the byte distances leave each colour's distance in the
    // upper half of its lane, beside its list position in the lower.
    static constexpr bool four_a_vector =
        uses_cells && !HWY_ARCH_X86 && !HWY_HAVE_SCALABLE && hn::MaxLanes(D()) == 16;

    template <bool last>
    static HWY_INLINE void step(palette_search& search, const std::uint8_t* p, std::uint8_t* index,
                                V& carry_up, V& carry_down) {
        const D d;
        std::uint32_t triple;
        if constexpr (last) {
            triple = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        } else {
            // The next pixel's first byte comes along; the mask below clears it.
            std::memcpy(&triple, p, 4);
        }
        const V mask = four_a_vector ? hn::BitCast(d, hn::Set(D32(), 0xFFFFFFu))
                                     : hn::BitCast(d, hn::Set(D64(), 0xFFFFFFu));
        const V pixel = hn::And(hn::BitCast(d, hn::Set(D32(), triple)), mask);
        const V wanted = hn::SaturatedSub(hn::SaturatedAdd(pixel, carry_up), carry_down);
        const std::uint32_t* chosen_colour;
        if constexpr (!uses_cells) {
            const auto slot = static_cast<std::uint8_t>(search_colour(search, wanted));
            chosen_colour = search.colour_of_slot + slot;
            *index = slot;
        } else {
            const std::size_t cell =
                palette_search::cell_of<kCellShift>(hn::GetLane(hn::BitCast(D32(), wanted)));
            std::uint16_t list = search.cell_list[cell];
            if (list < palette_search::first_list) [[unlikely]]
                list = rare_list(search, cell, list, wanted);
            // The key adds the list's position, which is in slot order, for the tie.
            constexpr std::size_t length = palette_search::list_slots(kCellShift);
            const std::uint8_t* entry =
                search.lists + std::size_t{list} * palette_search::list_bytes(kCellShift);
            std::size_t position;
            if constexpr (four_a_vector) {
                const D16 d16;
                const D32 d32;
                const auto key_at = [&](std::size_t i) {
                    const V apart = distance(wanted, hn::LoadU(d, entry + 4 * i));
                    const K pairs = hn::Add(hn::ShiftRight<8>(hn::BitCast(d16, apart)),
                                            hn::And(hn::BitCast(d16, apart), hn::Set(d16, 0xFF)));
                    const K sums =
                        hn::Add(pairs, hn::BitCast(d16, hn::ShiftLeft<16>(hn::BitCast(d32, pairs))));
                    return hn::BitCast(
                        d32,
                        hn::OddEven(sums, hn::BitCast(d16, hn::Iota(d32, static_cast<std::uint32_t>(i)))));
                };
                auto best_keys = key_at(0);
                for (std::size_t i = hn::Lanes(d32); i < length; i += hn::Lanes(d32))
                    best_keys = hn::Min(best_keys, key_at(i));
                best_keys = hn::Min(best_keys, hn::Shuffle1032(best_keys));
                position = hn::GetLane(hn::Min(best_keys, hn::Shuffle2301(best_keys))) & (length - 1);
            } else {
                // Spread over 64-bit lanes as the wanted colour is, the list's colours
                // give their distances in one sum of absolute differences.
                const D16 d16;
                const D64 d64;
                const hn::Rebind<std::uint32_t, D64> d32;
                const auto key_at = [&](std::size_t i) {
                    const V colours = hn::BitCast(
                        d, hn::PromoteTo(d64,
                                         hn::LoadU(d32, reinterpret_cast<const std::uint32_t*>(entry) + i)));
                    const auto distances = sums_of_distances(wanted, colours);
                    return hn::Or(hn::BitCast(d16, hn::ShiftLeft<kCellShift>(distances)),
                                  hn::LoadU(d16, list_positions.data() + 4 * i));
                };
                K best_keys = key_at(0);
                for (std::size_t i = hn::Lanes(d64); i < length; i += hn::Lanes(d64))
                    best_keys = hn::Min(best_keys, key_at(i));
                position = smallest_key(best_keys) & (length - 1);
            }
            chosen_colour = reinterpret_cast<const std::uint32_t*>(entry) + position;
            *index = entry[palette_search::list_slot_at(kCellShift) + position];
        }
        const V chosen = hn::BitCast(d, hn::Set(D32(), *chosen_colour));
        carry_up = hn::SaturatedSub(wanted, chosen);
        carry_down = hn::SaturatedSub(chosen, wanted);
    }

    // The smallest of keys that lie in the low 16 bits of each 64-bit lane, the other
    // lanes all ones: halves folded down to 128 bits, then the two 64-bit lanes.
    static HWY_INLINE std::uint32_t smallest_key(K keys) {
        if constexpr (HWY_HAVE_SCALABLE || (hn::MaxLanes(D16()) != 8 && hn::MaxLanes(D16()) != 16)) {
            return smallest_lane(D16(), keys);
        } else if constexpr (hn::MaxLanes(D16()) == 16) {
            const hn::Half<D16> half;
            return smallest_of_two(half, hn::Min(hn::LowerHalf(half, keys), hn::UpperHalf(half, keys)));
        } else {
            return smallest_of_two(D16(), keys);
        }
    }
    template <class D128>
    static HWY_INLINE std::uint32_t smallest_of_two(D128 d16, hn::Vec<D128> keys) {
        const hn::Repartition<std::uint64_t, D128> d64;
        return hn::GetLane(hn::Min(keys, hn::BitCast(d16, hn::Shuffle01(hn::BitCast(d64, keys)))));
    }
};

#if !HWY_HAVE_SCALABLE && HWY_MAX_BYTES >= 32
// Two rows side by side in one vector of 32 bytes, each 16-byte half holding one row's
// pixel and its bucket's block of 16: one set of distance operations serves both
// pixels. The block decides more of the photograph's pixels than the window of 32 by
// channel sum did (all but 0.17 % against 0.41 %). Each half is reduced on its own,
// and each pixel keeps its own margin.
//
// A half holds its colour as 16-bit lanes, blue, green, red and zeros: the carry is
// then one signed vector a pair, added and clamped in two steps, and the channels,
// the channel sum and blue less red come straight from those lanes.
template <std::size_t kFirstWindow>
struct pair_mapper {
    using D = hn::Full256<std::uint8_t>;
    using DH = hn::Half<D>;
    using D16 = hn::Repartition<std::uint16_t, D>;
    using DI16 = hn::Repartition<std::int16_t, D>;
    using DH16 = hn::Repartition<std::uint16_t, DH>;
    using DH64 = hn::Repartition<std::uint64_t, DH>;
    using D64 = hn::Repartition<std::uint64_t, D>;
    using V = hn::Vec<D>;
    using K = hn::Vec<D16>;
    using C = hn::Vec<DI16>;
    using whole = vector_mapper<D, kFirstWindow>;

    static constexpr std::size_t rows_in_flight = 6;

    // Whether a pair with no carry is first looked up in the palette's hash: only while
    // that spares enough pairs the search, since the test costs a few steps and ties up
    // registers (a photograph without it: -8 %). Other groups try it now and then, for
    // images that change on the way down.
    struct image_state {
        bool looks_up = true;
        std::uint32_t groups = 0;
    };
    static constexpr std::uint32_t groups_between_tries = 32;

    // A group's rows in pairs; a row without a partner is paired with itself, both
    // halves then giving the same slots to the same places.
    template <std::size_t rows_in_group>
    static void map_group(palette_search& search, const row_span& rows, std::uint32_t first,
                          image_state& state) {
        constexpr std::size_t pairs = (rows_in_group + 1) / 2;
        const std::uint8_t* pixel[2 * pairs];
        std::uint8_t* index[2 * pairs];
        for (std::size_t k = 0; k < 2 * pairs; ++k) {
            const std::size_t at = first + std::min(k, rows_in_group - 1);
            pixel[k] = rows.pixels + at * rows.pixel_stride;
            index[k] = rows.indices + at * rows.index_stride;
        }
        if (state.looks_up || state.groups++ % groups_between_tries == 0) {
            std::size_t looked_up = 0;
            map_pairs<true, pairs>(search, rows.width, pixel, index, looked_up);
            // Worth it when about one pair in eight is found so.
            state.looks_up = looked_up * 8 >= pairs * std::size_t{rows.width};
        } else {
            std::size_t unused = 0;
            map_pairs<false, pairs>(search, rows.width, pixel, index, unused);
        }
    }

    // Each pair's carry as a local of its own, so that it can stay in a register:
    // every function down to the steps is inlined.
    template <bool look_up, std::size_t count, class... Carries>
    static HWY_INLINE void map_pairs(palette_search& search, std::uint32_t width,
                                     const std::uint8_t* const* pixel, std::uint8_t* const* index,
                                     std::size_t& looked_up, Carries&... carries) {
        if constexpr (count == 0) {
            std::uint32_t x = 0;
            for (; x + 1 < width; ++x) {
                step_pairs<false, look_up>(search, pixel, index, looked_up, x, 0, carries...);
            }
            // A row's last pixel is read byte by byte, since it may end the pixel block.
            step_pairs<true, look_up>(search, pixel, index, looked_up, x, 0, carries...);
        } else {
            C carry = hn::Zero(DI16());
            map_pairs<look_up, count - 1>(search, width, pixel, index, looked_up, carries..., carry);
        }
    }

    template <bool last, bool look_up>
    static HWY_INLINE void step_pairs(palette_search&, const std::uint8_t* const*, std::uint8_t* const*,
                                      std::size_t&, std::uint32_t, std::size_t) {}
    template <bool last, bool look_up, class... Rest>
    static HWY_INLINE void step_pairs(palette_search& search, const std::uint8_t* const* pixel,
                                      std::uint8_t* const* index, std::size_t& looked_up, std::uint32_t x,
                                      std::size_t k, C& carry, Rest&... rest) {
        step<last, look_up>(search, pixel[k] + 3 * x, pixel[k + 1] + 3 * x, index[k] + x, index[k + 1] + x,
                            looked_up, carry);
        step_pairs<last, look_up>(search, pixel, index, looked_up, x, k + 2, rest...);
    }

    template <bool last>
    static HWY_INLINE std::uint32_t triple_at(const std::uint8_t* p) {
        if constexpr (last) {
            return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        } else {
            std::uint32_t triple;
            std::memcpy(&triple, p, 4);
            return triple & 0xFFFFFF;
        }
    }

    // Two pixel triples as 16-bit lanes, a's in the low half.
    static HWY_INLINE C pair_of(std::uint32_t a, std::uint32_t b) {
        const DH64 dh64;
        const hn::Vec<DH64> both = hn::InterleaveLower(dh64, hn::Set(dh64, a), hn::Set(dh64, b));
        return hn::BitCast(DI16(), hn::PromoteTo(D16(), hn::BitCast(DH(), both)));
    }

    // The 16 bytes at `offset` in blocks a and b, a's in the low half.
    static HWY_INLINE V entries(const std::uint8_t* a, const std::uint8_t* b, std::size_t offset) {
        const DH dh;
        return hn::Combine(D(), hn::LoadU(dh, b + offset), hn::LoadU(dh, a + offset));
    }

    // Each half's bucket (palette_search::bucket_of) in its lowest 16-bit lane, found
    // for both pixels at once.
    static HWY_INLINE K buckets_of(K wanted) {
        const D16 d16;
        const D64 d64;
        const K red = hn::BitCast(d16, hn::ShiftRight<32>(hn::BitCast(d64, wanted)));
        const K by_diff = hn::ShiftRight<4>(hn::Sub(hn::Add(wanted, hn::Set(d16, 255)), red));
        const auto by_sum = hn::ShiftLeft<5>(hn::ShiftRight<4>(hn::SumsOf8(hn::BitCast(D(), wanted))));
        static_assert(palette_search::bucket_values == 16 && palette_search::diff_buckets == 32);
        return hn::Add(hn::BitCast(d16, by_sum), by_diff);
    }

    // The search beyond the block, for one half's colour.
    static HWY_INLINE search_key search_on(const palette_search& search, hn::Vec<DH64> wanted,
                                           search_key best) {
        const std::uint64_t lanes = hn::GetLane(wanted);
        const std::uint32_t blue = lanes & 0xFF, green = lanes >> 16 & 0xFF, red = lanes >> 32 & 0xFF;
        return whole::search_on(search, blue | green << 8 | red << 16, static_cast<int>(blue + green + red),
                                best);
    }

    // One channel's byte of each half's colour in every byte of the half.
    template <int c>
    static HWY_INLINE V channel(K wanted) {
        return hn::TableLookupBytes(hn::BitCast(D(), wanted), hn::Set(D(), 2 * c));
    }

    template <bool last, bool look_up>
    static HWY_INLINE void step(palette_search& search, const std::uint8_t* pa, const std::uint8_t* pb,
                                std::uint8_t* ia, std::uint8_t* ib, std::size_t& looked_up, C& carry) {
        const std::uint32_t pixel_a = triple_at<last>(pa), pixel_b = triple_at<last>(pb);
        const DI16 di16;
        // Pixels with no carry are often palette colours; the pair is looked up when
        // both are.
        if (look_up && hn::AllTrue(di16, hn::Eq(carry, hn::Zero(di16)))) {
            const int slot_a = search.exact(pixel_a);
            if (slot_a >= 0) {
                const int slot_b = search.exact(pixel_b);
                if (slot_b >= 0) {
                    ++looked_up;
                    *ia = static_cast<std::uint8_t>(slot_a);
                    *ib = static_cast<std::uint8_t>(slot_b);
                    return;
                }
            }
        }
        const C clamped =
            hn::Min(hn::Max(hn::Add(pair_of(pixel_a, pixel_b), carry), hn::Zero(di16)), hn::Set(di16, 255));
        const K wanted = hn::BitCast(D16(), clamped);
        const K buckets = buckets_of(wanted);
        const std::size_t bucket_a = hn::GetLane(buckets);
        const std::size_t bucket_b = hn::GetLane(hn::UpperHalf(DH16(), buckets));
        const std::uint8_t* block_a = mapping::bucket_block(search, bucket_a);
        const std::uint8_t* block_b = mapping::bucket_block(search, bucket_b);
        const V w0 = channel<0>(wanted), w1 = channel<1>(wanted), w2 = channel<2>(wanted);
        // The blocks hold 16 entries where the slots lie close together.
        static_assert(kFirstWindow == palette_search::narrow_window);
        constexpr std::size_t lanes = palette_search::bucket_lanes;
        const V sum =
            hn::SaturatedAdd(hn::SaturatedAdd(whole::distance(entries(block_a, block_b, 0), w0),
                                              whole::distance(entries(block_a, block_b, lanes), w1)),
                             whole::distance(entries(block_a, block_b, 2 * lanes), w2));
        const V slot = entries(block_a, block_b, 3 * lanes);
        const K so_far = hn::Min(hn::ZipLower(D16(), slot, sum), hn::ZipUpper(D16(), slot, sum));
        const DH16 dh16;
        search_key best_a = hn::GetLane(hn::MinOfLanes(dh16, hn::LowerHalf(dh16, so_far)));
        search_key best_b = hn::GetLane(hn::MinOfLanes(dh16, hn::UpperHalf(dh16, so_far)));
        if (static_cast<int>(best_a >> 8) >= search.bucket_margin[bucket_a]) [[unlikely]] {
            best_a = search_on(search, hn::LowerHalf(DH64(), hn::BitCast(D64(), wanted)), best_a);
        }
        if (static_cast<int>(best_b >> 8) >= search.bucket_margin[bucket_b]) [[unlikely]] {
            best_b = search_on(search, hn::UpperHalf(DH64(), hn::BitCast(D64(), wanted)), best_b);
        }
        const std::uint8_t slot_a = static_cast<std::uint8_t>(best_a),
                           slot_b = static_cast<std::uint8_t>(best_b);
        const K chosen = hn::Combine(D16(), hn::LoadU(dh16, search.colour_vector[slot_b]),
                                     hn::LoadU(dh16, search.colour_vector[slot_a]));
        carry = hn::Sub(clamped, hn::BitCast(di16, chosen));
        *ia = slot_a;
        *ib = slot_b;
    }
};

// Where the slots lie far apart, the table of large cells, one vector of 32 bytes a
// pixel, takes fewer steps than the pair's blocks of 32 (every colour: 7.6 against
// 8.3 ns a pixel); where they lie close together the pair's blocks of 16 beat the small
// cells on the photograph (5.2 against 5.4-5.5), though not on its posterised form of
// 53 slots (5.1 against 4.5).
template <std::size_t kFirstWindow>
using mapper = std::conditional_t<kFirstWindow == palette_search::narrow_window, pair_mapper<kFirstWindow>,
                                  vector_mapper<hn::CappedTag<std::uint8_t, 32>, kFirstWindow>>;
#else
template <std::size_t kFirstWindow>
using mapper = vector_mapper<hn::CappedTag<std::uint8_t, 32>, kFirstWindow>;
#endif
template <std::size_t kFirstWindow>
using window_mapper = vector_mapper<hn::CappedTag<std::uint8_t, 32>, kFirstWindow, true>;
#else
template <std::size_t kFirstWindow>
using mapper = lane_mapper<kFirstWindow>;
template <std::size_t kFirstWindow>
using window_mapper = lane_mapper<kFirstWindow>;
#endif

template <template <std::size_t> class Mapper>
HWY_INLINE void map_all_rows_with(mapping::palette_search& search, const row_span& rows) {
    if (search.first_window == mapping::palette_search::narrow_window) {
        map_all_rows<Mapper<mapping::palette_search::narrow_window>>(search, rows);
    } else {
        map_all_rows<Mapper<mapping::palette_search::wide_window>>(search, rows);
    }
}

// Every row of `rows`, with the palette order's first window; through the tables by cell
// and bucket where prepare_palette_search made them.
HWY_INLINE void MapAllRows(mapping::palette_search& search, const row_span& rows) {
    if (search.tables) {
        map_all_rows_with<mapper>(search, rows);
    } else {
        map_all_rows_with<window_mapper>(search, rows);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace tintfold
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
