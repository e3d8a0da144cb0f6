// The mapping stage: the palette order prepared once, the kernels of
// map_indices-inl.h dispatched to the best CPU target on each call.
#include "colour/map_indices.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/map_indices.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

#include "colour/map_indices-inl.h"
#include "colour/palette_search.h"

HWY_BEFORE_NAMESPACE();
namespace tintfold {
namespace HWY_NAMESPACE {

void MapRows(mapping::palette_search& search, const mapping::row_span& rows) { MapAllRows(search, rows); }

}  // namespace HWY_NAMESPACE
}  // namespace tintfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tintfold {
namespace mapping {
namespace {

int sum_of(const palette_colour& c) { return c.blue + c.green + c.red; }
int distance(const palette_colour& a, const palette_colour& b) {
    return std::abs(a.blue - b.blue) + std::abs(a.green - b.green) + std::abs(a.red - b.red);
}

// Where each colour sum's first window of `width` entries starts, and its margin.
void place_first_windows(palette_search& search, std::size_t width) {
    search.first_window = width;
    const std::size_t last_start = std::max(search.count, width) - width;
    for (std::size_t sum = 0; sum < palette_search::sums; ++sum) {
        const std::size_t rank = search.rank[sum];
        const std::size_t start = std::min(rank - std::min(rank, width / 2), last_start);
        const int below = static_cast<int>(sum) - search.sum_around[start];
        const int above = search.sum_around[start + width + 1] - static_cast<int>(sum);
        search.first_start[sum] = static_cast<std::uint16_t>(start);
        search.first_margin[sum] = static_cast<std::int16_t>(std::min({below, above, 255}));
    }
}

// A colour's nearest slot usually lies within about two thirds of the distance
// between two neighbouring slots, and more so once the carry has moved it off the
// image's own colours. So the narrow window serves when, for the typical slot, it
// reaches further in sum than the distance to that slot's nearest neighbour; slots
// spread thinly over the whole cube, as for an image of every colour, get the wide one.
bool narrow_window_serves(const palette_search& search, const palette& table) {
    const std::size_t count = search.count;
    if (count <= palette_search::narrow_window) return true;
    std::vector<int> nearest(count), margin(count);
    // Each slot's nearest neighbour, sought outwards in the order by sum: no slot whose
    // sum differs by the best distance found or more can be nearer. Comparing every slot
    // with every other took a third of a small image's instructions (sample.bmp: 0.6 M).
    const auto sum_at = [&](std::size_t i) { return static_cast<int>(search.sum_around[i + 1]); };
    for (std::size_t i = 0; i < count; ++i) {
        const palette_colour& a = table.slots[search.slot[i]];
        int best = 765;
        for (std::size_t j = i; j-- > 0 && sum_at(i) - sum_at(j) < best;)
            best = std::min(best, distance(a, table.slots[search.slot[j]]));
        for (std::size_t j = i + 1; j < count && sum_at(j) - sum_at(i) < best; ++j)
            best = std::min(best, distance(a, table.slots[search.slot[j]]));
        nearest[i] = best;
        margin[i] = search.first_margin[sum_at(i)];
    }
    const auto median = [](std::vector<int>& values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    return median(margin) >= median(nearest);
}

// A box of colours: channel c (blue, green, red) from low[c] to high[c].
struct colour_box {
    int low[3];
    int high[3];
};

colour_box box_at(std::uint32_t blue, std::uint32_t green, std::uint32_t red, int values) {
    const int b = static_cast<int>(blue) * values, g = static_cast<int>(green) * values,
              r = static_cast<int>(red) * values;
    return {{b, g, r}, {b + values - 1, g + values - 1, r + values - 1}};
}

// True when slot t is nearer than slot s to every colour of the box, or as near and the
// lower slot, so that s is the nearest to none of them. Per channel, |t - x| - |s - x|
// only rises or only falls as x grows, so its largest value over the box's range is at
// one end of it, and the largest over the box is the sum of the channels'.
bool beats_throughout(const palette& table, std::size_t t, std::size_t s, const colour_box& box) {
    const palette_colour& a = table.slots[t];
    const palette_colour& b = table.slots[s];
    const int at[3] = {a.blue, a.green, a.red};
    const int bt[3] = {b.blue, b.green, b.red};
    int most = 0;
    for (int c = 0; c < 3; ++c) {
        most += std::max(std::abs(at[c] - box.low[c]) - std::abs(bt[c] - box.low[c]),
                         std::abs(at[c] - box.high[c]) - std::abs(bt[c] - box.high[c]));
    }
    return t < s ? most <= 0 : most < 0;
}

// Of the `count` slots at `from`, in slot order and among them every slot that is the
// nearest to some colour of the box, those that may still be: the others are beaten
// throughout the box by the slot nearest to its low corner. Written to `to` in slot
// order; returns how many. With `thorough`, each is also tried against all the others.
std::size_t slots_in_box(const palette& table, const std::uint8_t* from, std::size_t count,
                         const colour_box& box, bool thorough, std::uint8_t* to) {
    std::size_t nearest = from[0];
    int best = 999;
    for (std::size_t i = 0; i < count; ++i) {
        const palette_colour& c = table.slots[from[i]];
        const int d =
            std::abs(c.blue - box.low[0]) + std::abs(c.green - box.low[1]) + std::abs(c.red - box.low[2]);
        if (d < best) {
            best = d;
            nearest = from[i];
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (from[i] == nearest || !beats_throughout(table, nearest, from[i], box)) to[kept++] = from[i];
    }
    if (!thorough) return kept;
    std::uint8_t tried[256];
    std::copy(to, to + kept, tried);
    std::size_t left = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        bool beaten = false;
        for (std::size_t j = 0; j < kept && !beaten; ++j) {
            beaten = j != i && beats_throughout(table, tried[j], tried[i], box);
        }
        if (!beaten) to[left++] = tried[i];
    }
    return left;
}

// Writes list `number`: `slots`, in slot order and padded with the last.
void write_list(palette_search& search, std::size_t number, const std::uint8_t* slots) {
    std::uint8_t* list = search.lists + number * palette_search::list_bytes(search.cell_shift);
    for (std::size_t k = 0; k < palette_search::list_slots(search.cell_shift); ++k) {
        std::memcpy(list + 4 * k, &search.colour_of_slot[slots[k]], 4);
        list[palette_search::list_slot_at(search.cell_shift) + k] = slots[k];
    }
}

// The list of `slots`, in slot order and padded with the last, found or made; its number,
// or cell_searched once the lists have run out.
std::uint16_t list_of(palette_search& search, const std::uint8_t* slots) {
    const std::size_t length = palette_search::list_slots(search.cell_shift);
    if (slots[0] == slots[length - 1])
        return static_cast<std::uint16_t>(palette_search::first_list + slots[0]);
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < length; ++k) key |= std::uint64_t{slots[k]} << 8 * k;
    static_assert(palette_search::list_places == std::size_t{1} << 15);
    std::size_t i = (key * 0x9E3779B97F4A7C15u) >> 49;
    while (search.list_at[i] != 0 && search.list_key[i] != key) i = (i + 1) % palette_search::list_places;
    if (search.list_at[i] != 0) return search.list_at[i];
    if (search.list_count == palette_search::max_lists) return palette_search::cell_searched;
    const std::size_t number = search.list_count++;
    write_list(search, number, slots);
    search.list_key[i] = key;
    search.list_at[i] = static_cast<std::uint16_t>(number);
    return static_cast<std::uint16_t>(number);
}

}  // namespace

void prepare_cells(palette_search& search) {
    constexpr std::size_t cell_bytes = palette_search::cells * sizeof(std::uint16_t);
    constexpr std::size_t key_bytes = palette_search::list_places * sizeof(std::uint64_t);
    constexpr std::size_t at_bytes = palette_search::list_places * sizeof(std::uint16_t);
    constexpr std::size_t list_bytes =
        palette_search::max_lists * palette_search::list_bytes(palette_search::coarse_cells);
    // Over a mebibyte, so fresh pages from the system, and under a huge page, so that
    // none is cleared whole for a few cells.
    static_assert(cell_bytes + key_bytes + at_bytes + list_bytes >= std::size_t{1} << 20 &&
                  cell_bytes + key_bytes + at_bytes + list_bytes < std::size_t{2} << 20);
    search.cell_tables = byte_block::allocate_zeroed(cell_bytes + key_bytes + at_bytes + list_bytes);
    search.region_slots = byte_block::allocate(palette_search::regions * palette::max_slots);
    if (!search.cell_tables || !search.region_slots) throw std::bad_alloc();
    std::uint8_t* const tables = search.cell_tables.data();
    search.cell_list = reinterpret_cast<std::uint16_t*>(tables);
    search.list_key = reinterpret_cast<std::uint64_t*>(tables + cell_bytes);
    search.list_at = reinterpret_cast<std::uint16_t*>(tables + cell_bytes + key_bytes);
    search.lists = tables + cell_bytes + key_bytes + at_bytes;
    for (std::size_t s = 0; s < search.count; ++s) {
        std::uint8_t alone[palette_search::list_slots(palette_search::coarse_cells)];
        std::fill(std::begin(alone), std::end(alone), static_cast<std::uint8_t>(s));
        write_list(search, palette_search::first_list + s, alone);
    }
    search.list_count = palette_search::first_list + search.count;
}

std::uint16_t make_cell(palette_search& search, std::size_t cell) {
    const std::uint32_t side = 256 >> search.cell_shift;
    constexpr std::uint32_t per_region = palette_search::region_cells;
    const std::uint32_t blue = cell % side, green = cell / side % side,
                        red = static_cast<std::uint32_t>(cell / side / side);
    const std::uint32_t regions_side = side / per_region;
    const std::size_t region =
        blue / per_region + (green / per_region + red / per_region * regions_side) * regions_side;
    const palette& table = search.by_slot;
    std::uint8_t* const region_slots = search.region_slots.data();
    if (search.region_count[region] == 0) {
        std::uint8_t all[256];
        std::iota(all, all + search.count, std::uint8_t{0});
        std::uint8_t* const to = region_slots + search.region_slots_used;
        const colour_box region_box =
            box_at(blue / per_region, green / per_region, red / per_region, per_region << search.cell_shift);
        const std::size_t kept = slots_in_box(table, all, search.count, region_box, true, to);
        search.region_first[region] = static_cast<std::uint32_t>(search.region_slots_used);
        search.region_count[region] = static_cast<std::uint16_t>(kept);
        search.region_slots_used += kept;
    }
    std::uint8_t slots[256];
    const colour_box box = box_at(blue, green, red, 1 << search.cell_shift);
    const std::size_t length = palette_search::list_slots(search.cell_shift);
    const std::uint8_t* const from = region_slots + search.region_first[region];
    std::size_t kept = slots_in_box(table, from, search.region_count[region], box, false, slots);
    if (kept > length) kept = slots_in_box(table, slots, kept, box, true, slots);
    std::uint16_t made = palette_search::cell_searched;
    if (kept <= length) {
        for (std::size_t k = kept; k < length; ++k) slots[k] = slots[kept - 1];
        made = list_of(search, slots);
    }
    search.cell_list[cell] = made;
    return made;
}

void make_bucket(palette_search& search, std::size_t bucket) {
    constexpr int width = palette_search::bucket_values;
    const int sum_low = static_cast<int>(bucket / palette_search::diff_buckets) * width;
    const int diff_low = static_cast<int>(bucket % palette_search::diff_buckets) * width;
    const int sum_high = sum_low + width - 1, diff_high = diff_low + width - 1;
    // How far each slot's pair lies outside the bucket's square, at most 255, as no
    // margin is larger. Over all 256 places, which the compiler turns into whole vectors.
    const std::size_t count = search.count;
    std::uint8_t reach[256];
    for (std::size_t s = 0; s < 256; ++s) {
        const int sum = search.sum_of_slot[s], diff = search.diff_of_slot[s];
        const int far = std::max({0, sum_low - sum, sum - sum_high, diff_low - diff, diff - diff_high});
        reach[s] = static_cast<std::uint8_t>(std::min(far, 255));
    }
    // The block keeps the `lanes` slots of least reach, the lower slot first among equal
    // ones: every slot below the edge, then those at it in slot order. Counting the
    // reaches finds the edge without sorting: a crop of the photograph of 1200 x 1200
    // makes 723 blocks, 12,700 instructions each by a selection over (reach, slot)
    // pairs, 7,200 so.
    const std::size_t lanes = std::min(count, search.bucket_kept);
    std::uint16_t with_reach[256] = {};
    for (std::size_t s = 0; s < count; ++s) ++with_reach[reach[s]];
    std::size_t edge = 0, below = 0;
    while (below + with_reach[edge] < lanes) below += with_reach[edge++];
    std::uint8_t kept[palette_search::bucket_lanes];
    std::size_t k = 0, at_edge = lanes - below;
    for (std::size_t s = 0; s < count && k < lanes; ++s) {
        if (reach[s] == edge && at_edge > 0) {
            --at_edge;
            kept[k++] = static_cast<std::uint8_t>(s);
        } else if (reach[s] < edge) {
            kept[k++] = static_cast<std::uint8_t>(s);
        }
    }
    // The nearest slot left out: another at the edge, or the next reach a slot has.
    std::size_t margin = 255;
    if (count > lanes) {
        margin = edge;
        if (below + with_reach[edge] == lanes) {
            do ++margin;
            while (with_reach[margin] == 0);
        }
    }
    search.bucket_margin[bucket] = static_cast<std::int16_t>(margin);
    std::uint8_t* block = search.bucket_blocks.data() + bucket * palette_search::bucket_bytes;
    constexpr std::size_t stride = palette_search::bucket_lanes;
    for (std::size_t lane = 0; lane < stride; ++lane) {
        const std::uint8_t s = kept[lane < lanes ? lane : 0];
        const palette_colour& c = search.by_slot.slots[s];
        block[lane] = c.blue;
        block[stride + lane] = c.green;
        block[2 * stride + lane] = c.red;
        block[3 * stride + lane] = s;
    }
    search.bucket_made[bucket] = true;
}

std::uint8_t nearest_slot(const palette& table, int blue, int green, int red) {
    int best_distance = 999;
    std::size_t chosen = 0;
    for (std::size_t s = 0; s < table.count; ++s) {
        const palette_colour& slot = table.slots[s];
        const int d = std::abs(blue - slot.blue) + std::abs(green - slot.green) + std::abs(red - slot.red);
        if (d < best_distance) {
            chosen = s;
            if (d == 0) break;
            best_distance = d;
        }
    }
    return static_cast<std::uint8_t>(chosen);
}

void prepare_palette_search(const palette& table, palette_search& search, std::size_t pixels) {
    search.by_slot = table;
    const std::size_t count = table.count;
    // The reader takes no image without a pixel, so the selection never gives no slot.
    assert(count >= 1 && count <= palette::max_slots);
    search.count = count;

    for (std::size_t s = 0; s < count; ++s) {
        const palette_colour& c = table.slots[s];
        search.colour_of_slot[s] = static_cast<std::uint32_t>(c.blue | c.green << 8 | c.red << 16);
        search.colour_vector[s][0] = c.blue;
        search.colour_vector[s][1] = c.green;
        search.colour_vector[s][2] = c.red;
    }
    std::uint8_t slots[256];
    std::iota(slots, slots + count, std::uint8_t{0});
    std::stable_sort(slots, slots + count, [&](std::uint8_t a, std::uint8_t b) {
        return sum_of(table.slots[a]) < sum_of(table.slots[b]);
    });

    for (std::size_t i = 0; i < std::size(search.slot); ++i) {
        const std::uint8_t s = slots[std::min(i, count - 1)];
        search.channel[0][i] = table.slots[s].blue;
        search.channel[1][i] = table.slots[s].green;
        search.channel[2][i] = table.slots[s].red;
        search.slot[i] = s;
    }

    constexpr std::int16_t far_below = -1000, far_above = 2000;
    std::fill(std::begin(search.sum_around), std::end(search.sum_around), far_above);
    search.sum_around[0] = far_below;
    for (std::size_t i = 0; i < count; ++i)
        search.sum_around[i + 1] = static_cast<std::int16_t>(sum_of(table.slots[slots[i]]));

    std::size_t rank = 0;
    for (std::size_t sum = 0; sum < std::size(search.rank); ++sum) {
        while (rank < count && search.sum_around[rank + 1] < static_cast<int>(sum)) ++rank;
        search.rank[sum] = static_cast<std::uint16_t>(rank);
    }

    std::fill(std::begin(search.exact_colour), std::end(search.exact_colour), palette_search::no_colour);
    for (std::size_t s = 0; s < count; ++s) {
        const std::uint32_t colour = search.colour_of_slot[s];
        std::size_t i = palette_search::exact_home(colour);
        // A colour already placed keeps its lower slot.
        while (search.exact_colour[i] != palette_search::no_colour && search.exact_colour[i] != colour)
            i = (i + 1) % palette_search::exact_places;
        if (search.exact_colour[i] == colour) continue;
        search.exact_colour[i] = colour;
        search.exact_slot[i] = static_cast<std::uint8_t>(s);
    }

    place_first_windows(search, palette_search::narrow_window);
    search.bucket_kept = 16;
    search.cell_shift = palette_search::fine_cells;
    if (!narrow_window_serves(search, table)) {
        place_first_windows(search, palette_search::wide_window);
        search.bucket_kept = 32;
        search.cell_shift = palette_search::coarse_cells;
    }
    search.tables = pixels >= palette_search::tables_from_pixels;
    if (!search.tables) return;
    for (std::size_t s = 0; s < count; ++s) {
        const palette_colour& c = table.slots[s];
        search.sum_of_slot[s] = static_cast<std::int16_t>(sum_of(c));
        search.diff_of_slot[s] = static_cast<std::int16_t>(c.blue - c.red + 255);
    }
    search.bucket_blocks = byte_block::allocate(palette_search::buckets * palette_search::bucket_bytes);
    if (!search.bucket_blocks) throw std::bad_alloc();
}

}  // namespace mapping

HWY_EXPORT(MapRows);

namespace mapping {
void map_rows(palette_search& search, const row_span& rows) { HWY_DYNAMIC_DISPATCH(MapRows)(search, rows); }
}  // namespace mapping

index_rows map_indices(const bitmap_geometry& geometry, const pixel_values& pixels, const palette& table) {
    index_rows indices = index_rows::allocate(static_cast<std::size_t>(output_block_bytes(geometry)));
    if (!indices) return indices;
    const std::size_t out_row_bytes = output_stride(geometry);
    for (std::uint32_t row = 0; row < geometry.height; ++row)
        zero_output_padding(geometry, indices.data() + row * out_row_bytes);
    const mapping::row_span rows{pixels.data(), input_stride(geometry), indices.data(),
                                 out_row_bytes, geometry.width,         geometry.height};
    const auto search = std::make_unique<mapping::palette_search>();
    mapping::prepare_palette_search(table, *search, std::size_t{geometry.width} * geometry.height);
    mapping::map_rows(*search, rows);
    return indices;
}

}  // namespace tintfold
#endif  // HWY_ONCE
