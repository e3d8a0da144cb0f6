#include "colour/nearest_slot.h"

#include <cstdlib>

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

} // namespace tintfold
