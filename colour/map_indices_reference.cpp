// The mapping's reference: every pixel searched slot by slot, in slot order. The
// kernel in map_indices.cpp must give exactly its bytes, and hands it the rare colour
// that lies 255 or more from every slot, where byte distances stop telling slots apart.
#include <algorithm>
#include <cstdlib>

#include "colour/map_indices.h"
#include "colour/map_indices_order.h"

namespace tintfold {
namespace mapping {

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

}  // namespace mapping

namespace kernels {

void map_rows_reference(const palette_table& table, const row_span& rows) {
    const mapping::nearest_palette palette = mapping::prepare_nearest(table);
    for (std::uint32_t row = 0; row < rows.rows; ++row) {
        const std::uint8_t* p = rows.pixels + row * rows.pixel_stride;
        std::uint8_t* q = rows.indices + row * rows.index_stride;
        int e0 = 0, e1 = 0, e2 = 0;
        for (std::uint32_t x = 0; x < rows.width; ++x, p += 3) {
            const int c0 = std::clamp(p[0] + e0, 0, 255);
            const int c1 = std::clamp(p[1] + e1, 0, 255);
            const int c2 = std::clamp(p[2] + e2, 0, 255);
            const std::uint8_t slot = mapping::nearest_slot(palette, c0, c1, c2);
            e0 = c0 - palette.channel[0][slot];
            e1 = c1 - palette.channel[1][slot];
            e2 = c2 - palette.channel[2][slot];
            *q++ = slot;
        }
    }
}

}  // namespace kernels
}  // namespace tintfold
