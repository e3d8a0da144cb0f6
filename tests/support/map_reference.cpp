/*
 * Maps pixels to palette slots by trying the slots one after another. The error a pixel's slot
 * leaves is added to the next pixel before its search, so one different choice can change the rest
 * of the row. A separate helper prepares the kernels' own search just to read its window size.
 */
#include "support/map_reference.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "colour/palette_search.h"

namespace tintfold::testing {

std::vector<std::uint8_t> map_indices_literally(const bitmap_geometry& geometry, const pixel_values& pixels,
                                                const palette& table) {
    const std::size_t pixel_stride = input_stride(geometry);
    const std::size_t index_stride = output_stride(geometry);
    std::vector<std::uint8_t> indices(index_stride * geometry.height, 0);
    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        const std::uint8_t* p = pixels.data() + row * pixel_stride;
        std::uint8_t* q = indices.data() + row * index_stride;
        // The carry restarts at zero here, so no row depends on another.
        int e0 = 0, e1 = 0, e2 = 0;
        for (std::uint32_t x = 0; x < geometry.width; ++x, p += 3) {
            const int c0 = std::clamp(p[0] + e0, 0, 255);
            const int c1 = std::clamp(p[1] + e1, 0, 255);
            const int c2 = std::clamp(p[2] + e2, 0, 255);
            // Above the largest possible distance, 3 * 255 = 765, so slot 0 is taken first.
            int best_distance = 999;
            std::size_t chosen = 0;
            for (std::size_t s = 0; s < 256 && s < table.count; ++s) {
                const palette_colour& slot = table.slots[s];
                const int distance =
                    std::abs(c0 - slot.blue) + std::abs(c1 - slot.green) + std::abs(c2 - slot.red);
                // Strictly less, so the lowest slot wins a tie.
                if (distance < best_distance) {
                    chosen = s;
                    if (distance == 0) break;
                    best_distance = distance;
                }
            }
            // Measured from the clamped value: 250 plus a carry of 10 becomes 255, and a slot of
            // 240 passes on 15, not 20.
            e0 = c0 - table.slots[chosen].blue;
            e1 = c1 - table.slots[chosen].green;
            e2 = c2 - table.slots[chosen].red;
            *q++ = static_cast<std::uint8_t>(chosen);
        }
    }
    return indices;
}

std::size_t first_window_of(const palette& table) {
    const auto search = std::make_unique<mapping::palette_search>();
    mapping::prepare_palette_search(table, *search, 0);
    return search->first_window;
}

}  // namespace tintfold::testing
