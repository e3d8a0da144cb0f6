#include "colour/nearest_slot.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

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

sum_ordered_palette prepare_sum_order(const palette_table& table) {
    sum_ordered_palette order;
    order.by_slot = prepare_nearest(table);
    const std::size_t count = std::min<std::size_t>(table.count, 256);
    order.count = count;
    // Rounded up, so that the last window still reaches the last entry.
    order.last_window_step = count > sum_ordered_palette::window
                                 ? static_cast<int>((count - sum_ordered_palette::window + 7) / 8)
                                 : 0;

    const auto sum_of = [&](std::size_t s) {
        return static_cast<int>(table.slots[s].r + table.slots[s].g + table.slots[s].b);
    };
    for (std::size_t s = 0; s < count; ++s) {
        order.colour_of_slot[s] =
            static_cast<std::uint32_t>(table.slots[s].r | table.slots[s].g << 8 | table.slots[s].b << 16);
    }
    std::uint8_t slots[256];
    std::iota(slots, slots + count, std::uint8_t{0});
    std::stable_sort(slots, slots + count,
                     [&](std::uint8_t a, std::uint8_t b) { return sum_of(a) < sum_of(b); });

    constexpr std::int16_t far_below = -1000, far_above = 2000;
    std::fill(std::begin(order.sum_around), std::end(order.sum_around), far_above);
    order.sum_around[0] = far_below;
    std::fill(std::begin(order.sum_every_8th), std::end(order.sum_every_8th), std::uint16_t{0x7FFF});
    // An empty palette has no entry to repeat; its windows hold slot 0, cleared.
    const auto slot_of_entry = [&](std::size_t i) { return count == 0 ? 0 : slots[std::min(i, count - 1)]; };
    for (std::size_t copy = 0; copy < 8; ++copy) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint8_t s = slot_of_entry(8 * copy + i);
            order.shifted[copy].channel[0][i] = static_cast<std::uint8_t>(table.slots[s].r);
            order.shifted[copy].channel[1][i] = static_cast<std::uint8_t>(table.slots[s].g);
            order.shifted[copy].channel[2][i] = static_cast<std::uint8_t>(table.slots[s].b);
            order.shifted[copy].slot[i] = s;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int sum = sum_of(slots[i]);
        order.sum_around[i + 1] = static_cast<std::int16_t>(sum);
        if (i % 8 == 0) order.sum_every_8th[i / 8] = static_cast<std::uint16_t>(sum);
    }
    return order;
}

}  // namespace tintfold
