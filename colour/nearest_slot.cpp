/*
 * Finds, for a colour, the palette slot with the smallest sum of channel differences, and builds
 * the tables that searches use. prepare_nearest copies the palette into per-channel arrays, which
 * nearest_slot scans; map_rows_reference uses both to turn rows of pixels into slot numbers,
 * carrying each pixel's error into the next. prepare_sum_order arranges the slots by channel sum
 * instead. It must fill sum_around and rank before place_first_windows runs, whose margins
 * narrow_window_serves then reads to settle the window width.
 */
#include "colour/nearest_slot.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "colour/map_kernels.h"

namespace tintfold {

nearest_palette prepare_nearest(const palette_table& table) {
    nearest_palette palette;
    palette.count = table.count;
    for (std::size_t s = 0; s < 256; ++s) {
        const my_pal& slot = table.slots[s];
        // 2000 is further from any 0..255 value than any real slot can be.
        const bool filled = s < table.count;
        palette.channel[0][s] = static_cast<std::int16_t>(filled ? slot.r : 2000);
        palette.channel[1][s] = static_cast<std::int16_t>(filled ? slot.g : 2000);
        palette.channel[2][s] = static_cast<std::int16_t>(filled ? slot.b : 2000);
    }
    return palette;
}

std::uint8_t nearest_slot(const nearest_palette& palette, int c0, int c1, int c2) {
    // Above the largest possible distance, 3 * 255 = 765, so the first filled slot always replaces
    // it; an empty palette yields slot 0.
    int best_distance = 999;
    std::size_t chosen = 0;
    for (std::size_t s = 0; s < palette.count; ++s) {
        const int distance = std::abs(c0 - palette.channel[0][s]) + std::abs(c1 - palette.channel[1][s]) +
                             std::abs(c2 - palette.channel[2][s]);
        if (distance < best_distance) {
            chosen = s;
            if (distance == 0) break;
            best_distance = distance;
        }
    }
    return static_cast<std::uint8_t>(chosen);
}

namespace {

// Where each colour sum's first window of `width` entries starts, and its margin.
void place_first_windows(sum_order& order, std::size_t width) {
    order.first_window = width;
    // The max keeps the unsigned subtraction from wrapping when there are fewer entries than the
    // width; the only start is then 0.
    const std::size_t last_start = std::max(order.count, width) - width;
    for (std::size_t sum = 0; sum < sum_order::sums; ++sum) {
        const std::size_t rank = order.rank[sum];
        // Centres the window on the rank, held inside the entries at both ends. With width 64 and
        // 200 entries, rank 10 starts at 0, rank 100 at 68, and rank 190 at 136 rather than 158.
        const std::size_t start = std::min(rank - std::min(rank, width / 2), last_start);
        // sum_around is shifted by one: [start] is the entry just before the window, [start +
        // width + 1] the first one after it, or a sentinel at either end.
        const int below = static_cast<int>(sum) - order.sum_around[start];
        const int above = order.sum_around[start + width + 1] - static_cast<int>(sum);
        order.first_start[sum] = static_cast<std::uint16_t>(start);
        // No entry outside the window is nearer than this margin, so a best distance below it is
        // final.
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
    // This also keeps an empty palette away from the median, which would index an empty vector.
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
    // Reorders its argument, so positions no longer match slot numbers afterwards; an even count
    // gives the upper middle value.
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
        // Channel r goes in the lowest byte: r 1, g 2, b 3 gives 0x030201.
        order.colour_of_slot[s] =
            static_cast<std::uint32_t>(table.slots[s].r | table.slots[s].g << 8 | table.slots[s].b << 16);
    }
    const auto sum_of = [&](std::size_t s) {
        return static_cast<int>(table.slots[s].r + table.slots[s].g + table.slots[s].b);
    };
    std::uint8_t slots[256];
    std::iota(slots, slots + count, std::uint8_t{0});
    // Equal sums stay in slot order only because the sort is stable and the list starts ascending.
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

    // At least 1000 away from any sum of 0 to 765, so a margin measured against them always
    // reaches the cap of 255.
    constexpr std::int16_t far_below = -1000, far_above = 2000;
    std::fill(std::begin(order.sum_around), std::end(order.sum_around), far_above);
    order.sum_around[0] = far_below;
    for (std::size_t i = 0; i < count; ++i)
        order.sum_around[i + 1] = static_cast<std::int16_t>(sum_of(slots[i]));

    std::size_t rank = 0;
    // rank[sum] counts the entries whose sum is strictly below it. Both sides ascend, so one pass
    // serves: entry sums 10, 10, 40 give rank 0 up to 10, 2 for 11 to 40, and 3 from 41.
    for (std::size_t sum = 0; sum < std::size(order.rank); ++sum) {
        while (rank < count && order.sum_around[rank + 1] < static_cast<int>(sum)) ++rank;
        order.rank[sum] = static_cast<std::uint16_t>(rank);
    }

    place_first_windows(order, sum_order::narrow_window);
    // The narrow windows must be placed first, since the test reads their margins; the wide
    // placement then overwrites them.
    if (!narrow_window_serves(order, table)) place_first_windows(order, sum_order::wide_window);
    return order;
}

namespace kernels {

void map_rows_reference(const palette_table& table, const row_span& rows) {
    const nearest_palette palette = prepare_nearest(table);
    for (std::uint32_t row = 0; row < rows.rows; ++row) {
        const std::uint8_t* p = rows.pixels + row * rows.pixel_stride;
        std::uint8_t* q = rows.indices + row * rows.index_stride;
        // The carry restarts with each row, so a row's result does not depend on the others.
        int e0 = 0, e1 = 0, e2 = 0;
        for (std::uint32_t x = 0; x < rows.width; ++x, p += 3) {
            const int c0 = std::clamp(p[0] + e0, 0, 255);
            const int c1 = std::clamp(p[1] + e1, 0, 255);
            const int c2 = std::clamp(p[2] + e2, 0, 255);
            const std::uint8_t slot = nearest_slot(palette, c0, c1, c2);
            // Measured from the clamped colour, so what the clamp cut off is dropped: 250 with
            // carry 10 becomes 255, and a slot value of 240 passes on 15, not 20.
            e0 = c0 - palette.channel[0][slot];
            e1 = c1 - palette.channel[1][slot];
            e2 = c2 - palette.channel[2][slot];
            *q++ = slot;
        }
    }
}

}  // namespace kernels
}  // namespace tintfold
