// The mapping, written once and compiled by Highway for every CPU target it knows; the
// best one this CPU runs is chosen on each call.
//
// Each pixel's search starts with a window of the palette in order of channel sum,
// centred where the wanted colour's own sum falls, and widens block by block only while
// an entry outside could still be as near as the best one found. The carry makes every
// pixel wait for its left neighbour, so a few rows are mapped side by side.
#include "colour/map_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/map_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdlib>

#include "colour/nearest_slot.h"

HWY_BEFORE_NAMESPACE();
namespace tintfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A pixel plus the carry, clamped, and its channel sum.
struct wanted_colour {
    int c0, c1, c2, sum;
};

// Searches from the entries [lo, hi) outwards, whose smallest key (distance << 8 |
// slot) is `best`, adding a block on the side whose nearest unsearched sum lies closer,
// until no entry outside can reach the best distance.
template <class Blocks>
HWY_INLINE std::uint8_t widen(const sum_order& order, const Blocks& blocks, const wanted_colour& c,
                              std::size_t lo, std::size_t hi, std::uint32_t best) {
    const std::size_t width = blocks.width();
    for (;;) {
        const int distance = static_cast<int>(best >> 8);
        const int below = c.sum - order.sum_around[lo];
        const int above = order.sum_around[hi + 1] - c.sum;
        // A saturated distance says only that every entry searched lies 255 or more away.
        if (distance >= Blocks::saturated) return nearest_slot(order.by_slot, c.c0, c.c1, c.c2);
        if (distance < below && distance < above) return static_cast<std::uint8_t>(best);
        if (below <= above) {
            lo -= std::min(lo, width);
            best = std::min(best, blocks.key(lo));
        } else {
            best = std::min(best, blocks.key(hi));
            hi += width;
        }
    }
}

// Where vectors hold a single lane, plain integers and short fixed loops do the same
// search.
class lane_search {
  public:
    static constexpr std::size_t block = 4;
    static constexpr std::size_t first_window = 8;
    static constexpr int saturated = 1 << 20;  // never: nothing saturates here

    explicit lane_search(const sum_order& order) : order_(order) {}

    std::uint8_t find(const wanted_colour& c, bool carry_free) const {
        blocks b{order_, c};
        // A pixel with no carry is often a palette colour; the entries of its sum come
        // together, lowest slot first.
        if (carry_free) {
            for (std::size_t i = order_.rank[c.sum]; order_.sum_around[i + 1] == c.sum; ++i) {
                if (order_.channel[0][i] == c.c0 && order_.channel[1][i] == c.c1 &&
                    order_.channel[2][i] == c.c2)
                    return order_.slot[i];
            }
        }
        const std::size_t start = order_.first_start[c.sum];
        std::uint32_t best = b.key(start);
        for (std::size_t i = block; i < first_window; i += block) best = std::min(best, b.key(start + i));
        if (static_cast<int>(best >> 8) < order_.first_margin[c.sum]) return static_cast<std::uint8_t>(best);
        return widen(order_, b, c, start, start + first_window, best);
    }

  private:
    struct blocks {
        static constexpr int saturated = lane_search::saturated;
        const sum_order& order;
        const wanted_colour& c;
        std::size_t width() const { return block; }
        std::uint32_t key(std::size_t i) const {
            std::uint32_t best = ~0u;
            for (std::size_t j = i; j < i + block; ++j) {
                const int distance = std::abs(c.c0 - order.channel[0][j]) +
                                     std::abs(c.c1 - order.channel[1][j]) +
                                     std::abs(c.c2 - order.channel[2][j]);
                best = std::min(best, static_cast<std::uint32_t>(distance) << 8 | order.slot[j]);
            }
            return best;
        }
    };
    const sum_order& order_;
};

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

// The smallest lane. x86 reduces 128 bits at a time far faster than across a whole
// register, so wider registers are first folded in halves.
template <class D16>
HWY_INLINE std::uint32_t smallest(D16 d16, hn::Vec<D16> keys) {
    if constexpr (!HWY_HAVE_SCALABLE && hn::MaxLanes(D16()) * sizeof(std::uint16_t) > 16) {
        const hn::Half<D16> half;
        return smallest(half, hn::Min(hn::LowerHalf(half, keys), hn::UpperHalf(half, keys)));
    } else {
        return hn::GetLane(hn::MinOfLanes(d16, keys));
    }
}

// Blocks of one vector of byte lanes: the window is one or a few of them.
template <class D>
class vector_search {
  public:
    static constexpr int saturated = 255;  // byte distances stop there
    static constexpr std::size_t first_window = 32;

    explicit vector_search(const sum_order& order) : order_(order) {}

    std::uint8_t find(const wanted_colour& c, bool carry_free) const {
        const D d;
        const std::size_t n = hn::Lanes(d);
        const blocks b{order_, hn::Set(d, static_cast<std::uint8_t>(c.c0)),
                       hn::Set(d, static_cast<std::uint8_t>(c.c1)),
                       hn::Set(d, static_cast<std::uint8_t>(c.c2))};
        const std::size_t start = order_.first_start[c.sum];
        // An exact colour lies in the window when it is in the palette at all: the window
        // starts at or before the first entry of the colour's sum, and its entries come
        // in slot order, so the first match is the lowest slot.
        if (carry_free) {
            for (std::size_t i = start; i < start + first_window; i += n) {
                const auto same = hn::And(hn::And(hn::Eq(hn::LoadU(d, order_.channel[0] + i), b.w0),
                                                  hn::Eq(hn::LoadU(d, order_.channel[1] + i), b.w1)),
                                          hn::Eq(hn::LoadU(d, order_.channel[2] + i), b.w2));
                const intptr_t first = hn::FindFirstTrue(d, same);
                if (first >= 0) return order_.slot[i + static_cast<std::size_t>(first)];
            }
        }
        auto keys = b.keys(start);
        for (std::size_t i = n; i < first_window; i += n) keys = hn::Min(keys, b.keys(start + i));
        const std::uint32_t best = smallest(D16(), keys);
        if (static_cast<int>(best >> 8) < order_.first_margin[c.sum]) return static_cast<std::uint8_t>(best);
        return widen(order_, b, c, start, start + first_window, best);
    }

  private:
    using D16 = hn::Repartition<std::uint16_t, D>;
    using V = hn::Vec<D>;

    static HWY_INLINE V distance(V a, V b) { return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a)); }

    struct blocks {
        static constexpr int saturated = vector_search::saturated;
        const sum_order& order;
        V w0, w1, w2;
        std::size_t width() const { return hn::Lanes(D()); }
        // (distance << 8 | slot) of each entry, the smaller of each two.
        hn::Vec<D16> keys(std::size_t i) const {
            const D d;
            const V sum = hn::SaturatedAdd(hn::SaturatedAdd(distance(hn::LoadU(d, order.channel[0] + i), w0),
                                                            distance(hn::LoadU(d, order.channel[1] + i), w1)),
                                           distance(hn::LoadU(d, order.channel[2] + i), w2));
            const V slot = hn::LoadU(d, order.slot + i);
            const D16 d16;
            return hn::Min(hn::ZipLower(d16, slot, sum), hn::ZipUpper(d16, slot, sum));
        }
        std::uint32_t key(std::size_t i) const { return smallest(D16(), keys(i)); }
    };
    const sum_order& order_;
};

using search = vector_search<hn::CappedTag<std::uint8_t, 32>>;
#else
using search = lane_search;
#endif

struct row_state {
    const std::uint8_t* pixel;
    std::uint8_t* index;
    int e0, e1, e2;
};

HWY_INLINE void map_pixel(const search& s, const nearest_palette& by_slot, row_state& row) {
    const std::uint8_t* p = row.pixel;
    wanted_colour c;
    c.c0 = std::clamp(p[0] + row.e0, 0, 255);
    c.c1 = std::clamp(p[1] + row.e1, 0, 255);
    c.c2 = std::clamp(p[2] + row.e2, 0, 255);
    c.sum = c.c0 + c.c1 + c.c2;
    const std::uint8_t slot = s.find(c, (row.e0 | row.e1 | row.e2) == 0);
    row.e0 = c.c0 - by_slot.channel[0][slot];
    row.e1 = c.c1 - by_slot.channel[1][slot];
    row.e2 = c.c2 - by_slot.channel[2][slot];
    *row.index++ = slot;
    row.pixel += 3;
}

// Rows side by side: each pixel waits for its left neighbour's carry, and rows are
// independent, so working on a few at once keeps the core busy meanwhile.
template <int count>
HWY_INLINE void map_row_group(const search& s, const sum_order& order, const kernels::row_span& rows,
                              std::uint32_t first) {
    row_state row[count];
    for (int k = 0; k < count; ++k) {
        row[k] = {rows.pixels + (first + k) * rows.pixel_stride,
                  rows.indices + (first + k) * rows.index_stride, 0, 0, 0};
    }
    for (std::uint32_t x = 0; x < rows.width; ++x) {
        for (int k = 0; k < count; ++k) map_pixel(s, order.by_slot, row[k]);
    }
}

void MapRows(const palette_table& table, const kernels::row_span& rows) {
    const sum_order order = prepare_sum_order(table, search::first_window);
    const search s(order);
    constexpr int in_flight = 4;
    std::uint32_t row = 0;
    for (; row + in_flight <= rows.rows; row += in_flight) map_row_group<in_flight>(s, order, rows, row);
    for (; row < rows.rows; ++row) map_row_group<1>(s, order, rows, row);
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
