// The mapping stage: the palette order prepared once, the kernels of
// map_indices-inl.h dispatched to the best CPU target on each call.
#include "colour/map_indices.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/map_indices.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "colour/map_indices-inl.h"
#include "colour/map_indices_order.h"

HWY_BEFORE_NAMESPACE();
namespace tintfold {
namespace HWY_NAMESPACE {

void MapRows(const mapping::sum_order& order, const row_span& rows) { MapAllRows(order, rows); }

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
bool narrow_window_serves(const sum_order& order, const palette& table) {
    const std::size_t count = order.count;
    if (count <= sum_order::narrow_window) return true;
    std::vector<int> nearest(count), margin(count);
    for (std::size_t a = 0; a < count; ++a) {
        int best = 765;
        for (std::size_t b = 0; b < count; ++b) {
            if (b != a) best = std::min(best, distance(table.slots[a], table.slots[b]));
        }
        nearest[a] = best;
        margin[a] = order.first_margin[sum_of(table.slots[a])];
    }
    const auto median = [](std::vector<int>& values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    return median(margin) >= median(nearest);
}

}  // namespace

std::uint8_t nearest_slot(const palette& table, int c0, int c1, int c2) {
    int best_distance = 999;
    std::size_t chosen = 0;
    for (std::size_t s = 0; s < table.count; ++s) {
        const palette_colour& slot = table.slots[s];
        const int d = std::abs(c0 - slot.blue) + std::abs(c1 - slot.green) + std::abs(c2 - slot.red);
        if (d < best_distance) {
            chosen = s;
            if (d == 0) break;
            best_distance = d;
        }
    }
    return static_cast<std::uint8_t>(chosen);
}

void prepare_sum_order(const palette& table, sum_order& order) {
    order.by_slot = table;
    const std::size_t count = std::min(table.count, palette::max_slots);
    order.count = count;

    for (std::size_t s = 0; s < count; ++s) {
        const palette_colour& c = table.slots[s];
        order.colour_of_slot[s] = static_cast<std::uint32_t>(c.blue | c.green << 8 | c.red << 16);
    }
    std::uint8_t slots[256];
    std::iota(slots, slots + count, std::uint8_t{0});
    std::stable_sort(slots, slots + count, [&](std::uint8_t a, std::uint8_t b) {
        return sum_of(table.slots[a]) < sum_of(table.slots[b]);
    });

    // An empty palette has no entry to repeat; its entries hold slot 0, cleared.
    const auto slot_of_entry = [&](std::size_t i) { return count == 0 ? 0 : slots[std::min(i, count - 1)]; };
    for (std::size_t i = 0; i < std::size(order.slot); ++i) {
        const std::uint8_t s = slot_of_entry(i);
        order.channel[0][i] = table.slots[s].blue;
        order.channel[1][i] = table.slots[s].green;
        order.channel[2][i] = table.slots[s].red;
        order.slot[i] = s;
    }

    constexpr std::int16_t far_below = -1000, far_above = 2000;
    std::fill(std::begin(order.sum_around), std::end(order.sum_around), far_above);
    order.sum_around[0] = far_below;
    for (std::size_t i = 0; i < count; ++i)
        order.sum_around[i + 1] = static_cast<std::int16_t>(sum_of(table.slots[slots[i]]));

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
}

std::size_t first_window_of(const palette& table) { return prepared_palette(table).order().first_window; }

}  // namespace mapping

prepared_palette::prepared_palette(const palette& table) : order_(std::make_unique<mapping::sum_order>()) {
    mapping::prepare_sum_order(table, *order_);
}
prepared_palette::~prepared_palette() = default;
prepared_palette::prepared_palette(prepared_palette&&) noexcept = default;
prepared_palette& prepared_palette::operator=(prepared_palette&&) noexcept = default;

HWY_EXPORT(MapRows);

void map_rows(const prepared_palette& prepared, const row_span& rows) {
    HWY_DYNAMIC_DISPATCH(MapRows)(prepared.order(), rows);
}

index_rows map_indices(const bitmap_geometry& geometry, const pixel_values& pixels, const palette& table) {
    const std::uint32_t row_padding_out = row_padding(geometry.width);
    const std::size_t out_row_bytes = std::size_t{geometry.width} + row_padding_out;
    index_rows indices = index_rows::allocate(out_row_bytes * geometry.height);
    if (!indices) return indices;
    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        std::memset(indices.data() + row * out_row_bytes + geometry.width, 0, row_padding_out);
    }
    const row_span rows{pixels.data(),  std::size_t{3} * geometry.width + geometry.row_padding_in,
                        indices.data(), out_row_bytes,
                        geometry.width, geometry.height};
    map_rows(prepared_palette(table), rows);
    return indices;
}

}  // namespace tintfold
#endif  // HWY_ONCE
