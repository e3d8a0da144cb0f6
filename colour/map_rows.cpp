// The mapping, written once and compiled by Highway for every CPU target it knows; the
// best one this CPU runs is chosen on each call.
//
// Each pixel's search starts with a window of the palette in order of channel sum,
// centred where the wanted colour's own sum falls; only when an entry outside could
// still be as near as the best one found there are those entries searched as well. The
// carry makes every pixel wait for its left neighbour, so a few rows are mapped side by
// side.
#include "colour/map_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/map_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "colour/nearest_slot.h"

HWY_BEFORE_NAMESPACE();
namespace tintfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// What a search returns: distance << 8 | slot, so that the smallest key is the nearest
// slot and, among equally near ones, the lowest.
using search_key = std::uint32_t;
constexpr search_key saturated_key = ~search_key{0};

// The entries outside the first window [start, start + width) that could still be as
// near as `best`: those whose sum lies within its distance of the colour's sum. One pass
// over them settles the search. saturated_key when the distance reached 255, where the
// blocks' byte distances stop telling entries apart.
template <class Blocks>
search_key search_rest(const sum_order& order, const Blocks& blocks, int sum, std::size_t start,
                       std::size_t width, search_key best) {
    const int distance = static_cast<int>(best >> 8);
    if (distance >= 255) return saturated_key;
    const std::size_t lo = order.rank[std::max(sum - distance, 0)];
    const std::size_t hi = order.rank[std::min(sum + distance + 1, static_cast<int>(sum_order::sums))];
    return blocks.smallest_key(lo, start, start + width, hi, best);
}

// Maps `count` rows from `first` on side by side: each pixel waits for its left
// neighbour's carry, and rows are independent, so working on a few at once keeps the
// core busy meanwhile. A row's last pixel is read byte by byte, since it may end the
// pixel block.
template <class Mapper, std::size_t... k>
HWY_INLINE void map_row_group(const sum_order& order, const kernels::row_span& rows, std::uint32_t first,
                              std::index_sequence<k...>) {
    typename Mapper::row row[sizeof...(k)] = {Mapper::start(
        rows.pixels + (first + k) * rows.pixel_stride, rows.indices + (first + k) * rows.index_stride)...};
    const std::uint32_t width = rows.width;
    for (std::uint32_t x = 1; x < width; ++x) (Mapper::template step<false>(order, row[k]), ...);
    (Mapper::template step<true>(order, row[k]), ...);
}

template <class Mapper>
void map_all_rows(const sum_order& order, const kernels::row_span& rows) {
    if (rows.width == 0) return;
    constexpr std::size_t in_flight = Mapper::rows_in_flight;
    std::uint32_t row = 0;
    for (; row + in_flight <= rows.rows; row += in_flight) {
        map_row_group<Mapper>(order, rows, row, std::make_index_sequence<in_flight>());
    }
    for (; row < rows.rows; ++row) map_row_group<Mapper>(order, rows, row, std::make_index_sequence<1>());
}

// Where vectors hold a single lane, plain integers do the same search, in fixed blocks
// of 16-bit keys that a compiler may still spread over whatever vectors the machine has.
template <std::size_t kFirstWindow>
struct lane_mapper {
    static constexpr std::size_t block = 16;
    static constexpr std::size_t first_window = kFirstWindow;
    static constexpr std::size_t rows_in_flight = 2;

    struct row {
        const std::uint8_t* pixel;
        std::uint8_t* index;
        int e0, e1, e2;
    };
    static row start(const std::uint8_t* pixels, std::uint8_t* indices) { return {pixels, indices, 0, 0, 0}; }

    template <bool last>
    static HWY_INLINE void step(const sum_order& order, row& r) {
        const std::uint8_t* p = r.pixel;
        const int c0 = std::clamp(p[0] + r.e0, 0, 255);
        const int c1 = std::clamp(p[1] + r.e1, 0, 255);
        const int c2 = std::clamp(p[2] + r.e2, 0, 255);
        const std::uint8_t slot = find(order, c0, c1, c2, (r.e0 | r.e1 | r.e2) == 0);
        r.e0 = c0 - order.by_slot.channel[0][slot];
        r.e1 = c1 - order.by_slot.channel[1][slot];
        r.e2 = c2 - order.by_slot.channel[2][slot];
        *r.index++ = slot;
        r.pixel += 3;
    }

    struct blocks {
        const sum_order& order;
        int c0, c1, c2;

        // Keys less 0x8000, so that signed 16-bit order is key order; distances stop at
        // 255 as the vectors' do.
        HWY_INLINE std::int16_t smallest(std::size_t from, std::size_t to, std::int16_t best) const {
            for (std::size_t i = from; i < to; i += block) {
                for (std::size_t j = i; j < i + block; ++j) {
                    const int distance = std::abs(c0 - order.channel[0][j]) +
                                         std::abs(c1 - order.channel[1][j]) +
                                         std::abs(c2 - order.channel[2][j]);
                    const int key = std::min(distance, 255) << 8 | order.slot[j];
                    best = std::min(best, static_cast<std::int16_t>(key - 0x8000));
                }
            }
            return best;
        }
        search_key smallest_key(std::size_t lo, std::size_t start, std::size_t end, std::size_t hi,
                                search_key best) const {
            const std::int16_t rest = smallest(lo, start, smallest(end, hi, INT16_MAX));
            return std::min(best, static_cast<search_key>(rest + 0x8000));
        }
    };

    static HWY_INLINE std::uint8_t find(const sum_order& order, int c0, int c1, int c2, bool carry_free) {
        const int sum = c0 + c1 + c2;
        // A pixel with no carry is often a palette colour; the entries of its sum come
        // together, lowest slot first.
        if (carry_free) {
            for (std::size_t i = order.rank[sum]; order.sum_around[i + 1] == sum; ++i) {
                if (order.channel[0][i] == c0 && order.channel[1][i] == c1 && order.channel[2][i] == c2) {
                    return order.slot[i];
                }
            }
        }
        const blocks b{order, c0, c1, c2};
        const std::size_t start = order.first_start[sum];
        search_key best =
            static_cast<search_key>(b.smallest(start, start + first_window, INT16_MAX) + 0x8000);
        if (static_cast<int>(best >> 8) >= order.first_margin[sum]) {
            best = search_rest(order, b, sum, start, first_window, best);
            if (best == saturated_key) return nearest_slot(order.by_slot, c0, c1, c2);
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

// Blocks of one vector of byte lanes, `D`; the first window is one or a few of them.
//
// A colour is kept as its pixel triple in the low three bytes of every other 32-bit
// lane, zeros elsewhere, so that one shuffle spreads a channel over a whole vector and
// one sum of absolute differences gives the channel sum. A carry is kept as two such
// vectors, its positive and its negative part: saturating byte arithmetic then adds it
// and clamps at once, and takes the next one apart, without widening to 16 bits.
template <class D, std::size_t kFirstWindow>
struct vector_mapper {
    using D16 = hn::Repartition<std::uint16_t, D>;
    using D32 = hn::Repartition<std::uint32_t, D>;
    using D64 = hn::Repartition<std::uint64_t, D>;
    using V = hn::Vec<D>;

    static constexpr std::size_t first_window = kFirstWindow;
    static constexpr std::size_t rows_in_flight = 4;

    struct row {
        const std::uint8_t* pixel;
        std::uint8_t* index;
        V carry_up, carry_down;
        bool carry_free;
    };
    static row start(const std::uint8_t* pixels, std::uint8_t* indices) {
        return {pixels, indices, hn::Zero(D()), hn::Zero(D()), true};
    }

    // |a - b| of bytes, which have no absolute difference of their own here.
    static HWY_INLINE V distance(V a, V b) { return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a)); }

    struct blocks {
        const sum_order& order;
        V w0, w1, w2;

        // Each channel of `colour` in every lane.
        static HWY_INLINE blocks of(const sum_order& order, V colour) {
            const D d;
            return {order, hn::TableLookupBytes(colour, hn::Set(d, 0)),
                    hn::TableLookupBytes(colour, hn::Set(d, 1)), hn::TableLookupBytes(colour, hn::Set(d, 2))};
        }
        // The key of each entry of the block from i, the smaller of each two.
        HWY_INLINE hn::Vec<D16> keys(std::size_t i) const {
            const D d;
            const V sum = hn::SaturatedAdd(hn::SaturatedAdd(distance(hn::LoadU(d, order.channel[0] + i), w0),
                                                            distance(hn::LoadU(d, order.channel[1] + i), w1)),
                                           distance(hn::LoadU(d, order.channel[2] + i), w2));
            const V slot = hn::LoadU(d, order.slot + i);
            const D16 d16;
            return hn::Min(hn::ZipLower(d16, slot, sum), hn::ZipUpper(d16, slot, sum));
        }
        HWY_INLINE hn::Vec<D16> smallest(std::size_t from, std::size_t to, hn::Vec<D16> keys_so_far) const {
            for (std::size_t i = from; i < to; i += hn::Lanes(D()))
                keys_so_far = hn::Min(keys_so_far, keys(i));
            return keys_so_far;
        }
        search_key smallest_key(std::size_t lo, std::size_t start, std::size_t end, std::size_t hi,
                                search_key best) const {
            const D16 d16;
            return std::min(best,
                            smallest_lane(d16, smallest(lo, start, smallest(end, hi, hn::Set(d16, 0xFFFF)))));
        }
    };

    // For the few pixels whose first window could not decide.
    static HWY_NOINLINE search_key search_on(const sum_order& order, std::uint32_t colour, int sum,
                                             std::size_t start, search_key best) {
        const search_key key = search_rest(order, blocks::of(order, hn::BitCast(D(), hn::Set(D32(), colour))),
                                           sum, start, first_window, best);
        if (key != saturated_key) return key;
        return 255u << 8 | nearest_slot(order.by_slot, colour & 0xFF, colour >> 8 & 0xFF, colour >> 16);
    }

    template <bool last>
    static HWY_INLINE void step(const sum_order& order, row& r) {
        const D d;
        const std::uint8_t* p = r.pixel;
        r.pixel += 3;
        std::uint32_t triple;
        if constexpr (last) {
            triple = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        } else {
            // The next pixel's first byte comes along; the mask below clears it.
            std::memcpy(&triple, p, 4);
        }
        const V pixel =
            hn::And(hn::BitCast(d, hn::Set(D32(), triple)), hn::BitCast(d, hn::Set(D64(), 0xFFFFFFu)));
        const V wanted = hn::SaturatedSub(hn::SaturatedAdd(pixel, r.carry_up), r.carry_down);
        const int sum = static_cast<int>(hn::GetLane(hn::SumsOf8(wanted)));
        const std::size_t start = order.first_start[sum];

        const std::size_t n = hn::Lanes(d);
        const blocks b = blocks::of(order, wanted);
        // A pixel with no carry is often a palette colour. The window starts at or before
        // the first entry of the colour's sum, and entries of one colour come in slot
        // order, so the first match is the lowest slot; the carry stays zero. A colour
        // whose sum so many entries share that it lies past the window is left to the
        // search below.
        if (r.carry_free) {
            for (std::size_t i = start; i < start + first_window; i += n) {
                const auto same = hn::And(hn::And(hn::Eq(hn::LoadU(d, order.channel[0] + i), b.w0),
                                                  hn::Eq(hn::LoadU(d, order.channel[1] + i), b.w1)),
                                          hn::Eq(hn::LoadU(d, order.channel[2] + i), b.w2));
                const intptr_t first = hn::FindFirstTrue(d, same);
                if (first >= 0) {
                    *r.index++ = order.slot[i + static_cast<std::size_t>(first)];
                    return;
                }
            }
        }

        search_key best = smallest_lane(D16(), b.smallest(start + n, start + first_window, b.keys(start)));
        if (static_cast<int>(best >> 8) >= order.first_margin[sum]) [[unlikely]] {
            best = search_on(order, hn::GetLane(hn::BitCast(D32(), wanted)), sum, start, best);
        }
        const std::uint8_t slot = static_cast<std::uint8_t>(best);
        const V chosen = hn::BitCast(d, hn::Set(D32(), order.colour_of_slot[slot]));
        r.carry_up = hn::SaturatedSub(wanted, chosen);
        r.carry_down = hn::SaturatedSub(chosen, wanted);
        r.carry_free = best < 256;
        *r.index++ = slot;
    }
};

template <std::size_t kFirstWindow>
using mapper = vector_mapper<hn::CappedTag<std::uint8_t, 32>, kFirstWindow>;
#else
template <std::size_t kFirstWindow>
using mapper = lane_mapper<kFirstWindow>;
#endif

void MapRows(const palette_table& table, const kernels::row_span& rows) {
    const sum_order order = prepare_sum_order(table);
    if (order.first_window == sum_order::narrow_window) {
        map_all_rows<mapper<sum_order::narrow_window>>(order, rows);
    } else {
        map_all_rows<mapper<sum_order::wide_window>>(order, rows);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace tintfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tintfold::kernels {

HWY_EXPORT(MapRows);

void map_rows(const palette_table& table, const row_span& rows) {
    HWY_DYNAMIC_DISPATCH(MapRows)(table, rows);
}

}  // namespace tintfold::kernels
#endif
