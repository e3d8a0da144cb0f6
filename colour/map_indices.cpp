// The mapping stage, and its kernel written once and compiled by Highway for every CPU
// target it knows; the best one this CPU runs is chosen on each call.
//
// A pixel that arrives without a carry and is a palette colour takes that colour's
// slot from a hash of the palette. Any other pixel's search starts with a window of the
// palette in order of channel sum, centred where the wanted colour's own sum falls;
// only when an entry outside could still be as near as the best one found there are
// those entries searched as well. The carry makes every pixel wait for its left
// neighbour, so a few rows are mapped side by side.
#include "colour/map_indices.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/map_indices.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "colour/map_indices_order.h"

HWY_BEFORE_NAMESPACE();
namespace tintfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using mapping::nearest_slot;
using mapping::sum_order;

// What a search returns: distance << 8 | slot, so that the smallest key is the nearest
// slot and, among equally near ones, the lowest.
using search_key = std::uint32_t;

// The entries that could still be as near to the colour as the best one its first
// window found: those whose sum lies within that distance of the colour's sum, entries
// [lo, hi) of the order. False when the distance reached 255, where byte distances stop
// telling entries apart.
HWY_INLINE bool rest_of_search(const sum_order& order, int sum, search_key best, std::size_t& lo,
                               std::size_t& hi) {
    const int distance = static_cast<int>(best >> 8);
    if (distance >= 255) return false;
    lo = order.rank[std::max(sum - distance, 0)];
    hi = order.rank[std::min(sum + distance + 1, static_cast<int>(sum_order::sums))];
    return true;
}

// True when every pixel of rows [first, first + count) is a palette colour, having
// written their slots: such rows carry nothing and need no search. False at the first
// pixel that is not; its rows are then left to the search.
HWY_INLINE bool look_up_rows(const sum_order& order, const kernels::row_span& rows, std::uint32_t first,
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
            const int slot = order.exact(colour & 0xFFFFFF);
            if (slot < 0) return false;
            q[x] = static_cast<std::uint8_t>(slot);
        }
        const int slot = order.exact(static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16));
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
void map_all_rows(const sum_order& order, const kernels::row_span& rows) {
    if (rows.width == 0) return;
    constexpr std::size_t in_flight = Mapper::rows_in_flight;
    bool lossless = true;
    std::uint32_t row = 0;
    for (; row + in_flight <= rows.rows; row += in_flight) {
        if (lossless && look_up_rows(order, rows, row, in_flight)) continue;
        lossless = false;
        Mapper::template map_group<in_flight>(order, rows, row);
    }
    for (; row < rows.rows; ++row) {
        if (lossless && look_up_rows(order, rows, row, 1)) continue;
        lossless = false;
        Mapper::template map_group<1>(order, rows, row);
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

    template <std::size_t rows_in_group>
    static void map_group(const sum_order& order, const kernels::row_span& rows, std::uint32_t first) {
        row r[rows_in_group];
        for (std::size_t k = 0; k < rows_in_group; ++k) {
            r[k] = {rows.pixels + (first + k) * rows.pixel_stride,
                    rows.indices + (first + k) * rows.index_stride, 0, 0, 0};
        }
        const std::uint32_t width = rows.width;
        for (std::uint32_t x = 0; x < width; ++x) {
            [&]<std::size_t... k>(std::index_sequence<k...>) { (step(order, r[k]), ...); }
            (std::make_index_sequence<rows_in_group>());
        }
    }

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

    // The smallest key among entries [from, to), whole blocks, less 0x8000 so that signed
    // 16-bit order is key order; distances stop at 255 as the vectors' do.
    static HWY_INLINE std::int16_t smallest(const sum_order& order, int c0, int c1, int c2, std::size_t from,
                                            std::size_t to, std::int16_t best) {
        for (std::size_t i = from; i < to; i += block) {
            for (std::size_t j = i; j < i + block; ++j) {
                const int distance = std::abs(c0 - order.channel[0][j]) + std::abs(c1 - order.channel[1][j]) +
                                     std::abs(c2 - order.channel[2][j]);
                const int key = std::min(distance, 255) << 8 | order.slot[j];
                best = std::min(best, static_cast<std::int16_t>(key - 0x8000));
            }
        }
        return best;
    }

    static HWY_INLINE std::uint8_t find(const sum_order& order, int c0, int c1, int c2, bool carry_free) {
        const int sum = c0 + c1 + c2;
        if (carry_free) {
            const int slot = order.exact(static_cast<std::uint32_t>(c0 | c1 << 8 | c2 << 16));
            if (slot >= 0) return static_cast<std::uint8_t>(slot);
        }
        const std::size_t start = order.first_start[sum];
        std::int16_t best = smallest(order, c0, c1, c2, start, start + first_window, INT16_MAX);
        if (((best + 0x8000) >> 8) >= order.first_margin[sum]) {
            std::size_t lo, hi;
            if (!rest_of_search(order, sum, static_cast<search_key>(best + 0x8000), lo, hi)) {
                return nearest_slot(order.by_slot, c0, c1, c2);
            }
            best = smallest(order, c0, c1, c2, lo, start,
                            smallest(order, c0, c1, c2, start + first_window, hi, best));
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
//
// Vectors may be scalable, without a size known to the compiler, so they live only in
// local variables and arguments, never in arrays or structures.
template <class D, std::size_t kFirstWindow>
struct vector_mapper {
    using D16 = hn::Repartition<std::uint16_t, D>;
    using D32 = hn::Repartition<std::uint32_t, D>;
    using D64 = hn::Repartition<std::uint64_t, D>;
    using V = hn::Vec<D>;
    using K = hn::Vec<D16>;

    static constexpr std::size_t first_window = kFirstWindow;
    static constexpr std::size_t rows_in_flight = 4;

    struct row {
        const std::uint8_t* pixel;
        std::uint8_t* index;
        bool carry_free;
    };

    template <std::size_t rows_in_group>
    static void map_group(const sum_order& order, const kernels::row_span& rows, std::uint32_t first) {
        row r[rows_in_group];
        for (std::size_t k = 0; k < rows_in_group; ++k) {
            r[k] = {rows.pixels + (first + k) * rows.pixel_stride,
                    rows.indices + (first + k) * rows.index_stride, true};
        }
        const std::uint32_t width = rows.width;
        with_carries<rows_in_group>([&](auto&... carries) {
            for (std::uint32_t x = 1; x < width; ++x) step_rows<false>(order, r, carries...);
            // A row's last pixel is read byte by byte, since it may end the pixel block.
            step_rows<true>(order, r, carries...);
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

    template <bool last>
    static HWY_INLINE void step_rows(const sum_order&, row*) {}
    template <bool last, class... Rest>
    static HWY_INLINE void step_rows(const sum_order& order, row* r, V& up, V& down, Rest&... rest) {
        step<last>(order, *r, up, down);
        step_rows<last>(order, r + 1, rest...);
    }

    // |a - b| of bytes, which have no absolute difference of their own here.
    static HWY_INLINE V distance(V a, V b) { return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a)); }

    // The key of each entry of the block from i, the smaller of each two, for the colour
    // whose channels w0, w1 and w2 hold in every lane.
    static HWY_INLINE K keys(const sum_order& order, std::size_t i, V w0, V w1, V w2) {
        const D d;
        const V sum = hn::SaturatedAdd(hn::SaturatedAdd(distance(hn::LoadU(d, order.channel[0] + i), w0),
                                                        distance(hn::LoadU(d, order.channel[1] + i), w1)),
                                       distance(hn::LoadU(d, order.channel[2] + i), w2));
        const V slot = hn::LoadU(d, order.slot + i);
        const D16 d16;
        return hn::Min(hn::ZipLower(d16, slot, sum), hn::ZipUpper(d16, slot, sum));
    }
    static HWY_INLINE K smallest(const sum_order& order, std::size_t from, std::size_t to, K so_far, V w0,
                                 V w1, V w2) {
        for (std::size_t i = from; i < to; i += hn::Lanes(D()))
            so_far = hn::Min(so_far, keys(order, i, w0, w1, w2));
        return so_far;
    }
    static HWY_INLINE V channel(V colour, int c) { return hn::TableLookupBytes(colour, hn::Set(D(), c)); }

    // For the few pixels whose first window could not decide.
    static HWY_NOINLINE search_key search_on(const sum_order& order, std::uint32_t colour, int sum,
                                             std::size_t start, search_key best) {
        std::size_t lo, hi;
        if (!rest_of_search(order, sum, best, lo, hi)) {
            return 255u << 8 | nearest_slot(order.by_slot, colour & 0xFF, colour >> 8 & 0xFF, colour >> 16);
        }
        const V all = hn::BitCast(D(), hn::Set(D32(), colour));
        const V w0 = channel(all, 0), w1 = channel(all, 1), w2 = channel(all, 2);
        const K none = hn::Set(D16(), 0xFFFF);
        const K rest = smallest(order, lo, start, smallest(order, start + first_window, hi, none, w0, w1, w2),
                                w0, w1, w2);
        return std::min(best, smallest_lane(D16(), rest));
    }

    template <bool last>
    static HWY_INLINE void step(const sum_order& order, row& r, V& carry_up, V& carry_down) {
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
        // A pixel with no carry is often a palette colour; its slot is looked up, and the
        // carry stays zero.
        if (r.carry_free) {
            const int slot = order.exact(triple & 0xFFFFFF);
            if (slot >= 0) {
                *r.index++ = static_cast<std::uint8_t>(slot);
                return;
            }
        }
        const V pixel =
            hn::And(hn::BitCast(d, hn::Set(D32(), triple)), hn::BitCast(d, hn::Set(D64(), 0xFFFFFFu)));
        const V wanted = hn::SaturatedSub(hn::SaturatedAdd(pixel, carry_up), carry_down);
        const std::size_t sum = hn::GetLane(hn::SumsOf8(wanted));
        const std::size_t start = order.first_start[sum];

        const std::size_t n = hn::Lanes(d);
        const V w0 = channel(wanted, 0), w1 = channel(wanted, 1), w2 = channel(wanted, 2);
        search_key best = smallest_lane(D16(), smallest(order, start + n, start + first_window,
                                                        keys(order, start, w0, w1, w2), w0, w1, w2));
        if (static_cast<int>(best >> 8) >= order.first_margin[sum]) [[unlikely]] {
            best =
                search_on(order, hn::GetLane(hn::BitCast(D32(), wanted)), static_cast<int>(sum), start, best);
        }
        const std::uint8_t slot = static_cast<std::uint8_t>(best);
        const V chosen = hn::BitCast(d, hn::Set(D32(), order.colour_of_slot[slot]));
        carry_up = hn::SaturatedSub(wanted, chosen);
        carry_down = hn::SaturatedSub(chosen, wanted);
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
    const sum_order order = mapping::prepare_sum_order(table);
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
namespace tintfold {
namespace mapping {
namespace {

// Where each colour sum's first window of `width` entries starts, and its margin.
void place_first_windows(sum_order& order, std::size_t width) {
    order.first_window = width;
    const std::size_t last_start = std::max(order.count, width) - width;
    for (std::size_t sum = 0; sum < sum_order::sums; ++sum) {
        const std::size_t rank = order.rank[sum];
        const std::size_t start = std::min(rank - std::min(rank, width / 2), last_start);
        const int below = static_cast<int>(sum) - order.sum_around[start];
        const int above = order.sum_around[start + width + 1] - static_cast<int>(sum);
        order.first_start[sum] = static_cast<std::uint16_t>(start);
        order.first_margin[sum] = static_cast<std::int16_t>(std::min({below, above, 255}));
    }
}

// A colour's nearest slot usually lies within about two thirds of the distance
// between two neighbouring slots, and more so once the carry has moved it off the
// image's own colours. So the narrow window serves when, for the typical slot, it
// reaches further in sum than the distance to that slot's nearest neighbour; slots
// spread thinly over the whole cube, as for an image of every colour, get the wide one.
bool narrow_window_serves(const sum_order& order, const palette_table& table) {
    const std::size_t count = order.count;
    if (count <= sum_order::narrow_window) return true;
    std::vector<int> nearest(count), margin(count);
    for (std::size_t a = 0; a < count; ++a) {
        const my_pal& slot = table.slots[a];
        int best = 765;
        for (std::size_t b = 0; b < count; ++b) {
            const my_pal& other = table.slots[b];
            const auto distance =
                std::abs(slot.r - other.r) + std::abs(slot.g - other.g) + std::abs(slot.b - other.b);
            if (b != a) best = std::min(best, static_cast<int>(distance));
        }
        nearest[a] = best;
        margin[a] = order.first_margin[slot.r + slot.g + slot.b];
    }
    const auto median = [](std::vector<int>& values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    return median(margin) >= median(nearest);
}

}  // namespace

sum_order prepare_sum_order(const palette_table& table) {
    sum_order order;
    order.by_slot = prepare_nearest(table);
    const std::size_t count = std::min<std::size_t>(table.count, 256);
    order.count = count;

    for (std::size_t s = 0; s < count; ++s) {
        order.colour_of_slot[s] =
            static_cast<std::uint32_t>(table.slots[s].r | table.slots[s].g << 8 | table.slots[s].b << 16);
    }
    const auto sum_of = [&](std::size_t s) {
        return static_cast<int>(table.slots[s].r + table.slots[s].g + table.slots[s].b);
    };
    std::uint8_t slots[256];
    std::iota(slots, slots + count, std::uint8_t{0});
    std::stable_sort(slots, slots + count,
                     [&](std::uint8_t a, std::uint8_t b) { return sum_of(a) < sum_of(b); });

    // An empty palette has no entry to repeat; its entries hold slot 0, cleared.
    const auto slot_of_entry = [&](std::size_t i) { return count == 0 ? 0 : slots[std::min(i, count - 1)]; };
    for (std::size_t i = 0; i < std::size(order.slot); ++i) {
        const std::uint8_t s = slot_of_entry(i);
        order.channel[0][i] = static_cast<std::uint8_t>(table.slots[s].r);
        order.channel[1][i] = static_cast<std::uint8_t>(table.slots[s].g);
        order.channel[2][i] = static_cast<std::uint8_t>(table.slots[s].b);
        order.slot[i] = s;
    }

    constexpr std::int16_t far_below = -1000, far_above = 2000;
    std::fill(std::begin(order.sum_around), std::end(order.sum_around), far_above);
    order.sum_around[0] = far_below;
    for (std::size_t i = 0; i < count; ++i)
        order.sum_around[i + 1] = static_cast<std::int16_t>(sum_of(slots[i]));

    std::size_t rank = 0;
    for (std::size_t sum = 0; sum < std::size(order.rank); ++sum) {
        while (rank < count && order.sum_around[rank + 1] < static_cast<int>(sum)) ++rank;
        order.rank[sum] = static_cast<std::uint16_t>(rank);
    }

    std::fill(std::begin(order.exact_colour), std::end(order.exact_colour), sum_order::no_colour);
    for (std::size_t s = 0; s < count; ++s) {
        const std::uint32_t colour = order.colour_of_slot[s];
        std::size_t i = sum_order::exact_home(colour);
        // A colour already placed keeps its lower slot.
        while (order.exact_colour[i] != sum_order::no_colour && order.exact_colour[i] != colour)
            i = (i + 1) % sum_order::exact_places;
        if (order.exact_colour[i] == colour) continue;
        order.exact_colour[i] = colour;
        order.exact_slot[i] = static_cast<std::uint8_t>(s);
    }

    place_first_windows(order, sum_order::narrow_window);
    if (!narrow_window_serves(order, table)) place_first_windows(order, sum_order::wide_window);
    return order;
}

}  // namespace mapping

namespace kernels {

HWY_EXPORT(MapRows);

void map_rows(const palette_table& table, const row_span& rows) {
    HWY_DYNAMIC_DISPATCH(MapRows)(table, rows);
}

std::size_t first_window_of(const palette_table& table) {
    return mapping::prepare_sum_order(table).first_window;
}

}  // namespace kernels

stage_outcome map_indices(const bitmap_geometry& geometry, const pixel_values& pixels,
                          const palette_table& table, console& out, index_rows& indices) {
    const std::uint32_t row_padding_out = row_padding(geometry.width);
    // 3 x width is a multiple of 4 exactly when width is, so both paddings are zero together.
    if (geometry.row_padding_in > 0) report_line(out, "Padding:", row_padding_out);

    const std::size_t out_row_bytes = std::size_t{geometry.width} + row_padding_out;
    indices = index_rows::allocate(out_row_bytes * geometry.height);
    if (!indices) {
        report_line(out, "Not enough memory for the converted image!");
        return stage_outcome::end_run;
    }
    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        std::memset(indices.data() + row * out_row_bytes + geometry.width, 0, row_padding_out);
    }

    const kernels::row_span rows{pixels.data(),  std::size_t{3} * geometry.width + geometry.row_padding_in,
                                 indices.data(), out_row_bytes,
                                 geometry.width, geometry.height};
    kernels::map_rows(table, rows);
    return stage_outcome::continue_run;
}

}  // namespace tintfold
#endif  // HWY_ONCE
