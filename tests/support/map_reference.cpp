/*
 * Maps each pixel to the palette slot with the smallest sum of channel differences, carrying the
 * leftover error to the next pixel. The carry starts at zero in every row, so rows are
 * independent. Equal distances go to the lowest slot.
 */
#include "support/map_reference.h"

#include <algorithm>
#include <cstdlib>

namespace tintfold::testing {

void map_rows_literally(const palette& table, const row_span& rows) {
    for (std::uint32_t row = 0; row < rows.rows; ++row) {
        const std::uint8_t* p = rows.pixels + row * rows.pixel_stride;
        std::uint8_t* q = rows.indices + row * rows.index_stride;
        int e0 = 0, e1 = 0, e2 = 0;
        for (std::uint32_t x = 0; x < rows.width; ++x, p += 3) {
            const int c0 = std::clamp(p[0] + e0, 0, 255);
            const int c1 = std::clamp(p[1] + e1, 0, 255);
            const int c2 = std::clamp(p[2] + e2, 0, 255);
            // Above the largest possible distance, 3 * 255 = 765, so the first slot is always
            // taken.
            int best_distance = 999;
            std::size_t chosen = 0;
            for (std::size_t s = 0; s < 256 && s < table.count; ++s) {
                const palette_colour& slot = table.slots[s];
                const int distance =
                    std::abs(c0 - slot.blue) + std::abs(c1 - slot.green) + std::abs(c2 - slot.red);
                if (distance < best_distance) {
                    chosen = s;
                    if (distance == 0) break;
                    best_distance = distance;
                }
            }
            // Taken from the clamped value: 250 + 10 becomes 255, and a slot at 240 carries 15,
            // not 20.
            e0 = c0 - table.slots[chosen].blue;
            e1 = c1 - table.slots[chosen].green;
            e2 = c2 - table.slots[chosen].red;
            *q++ = static_cast<std::uint8_t>(chosen);
        }
    }
}

}  // namespace tintfold::testing
