#include "colour/map_indices.h"

#include "colour/nearest_slot.h"

#include <algorithm>
#include <cstring>

namespace tintfold {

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

    const nearest_palette palette = prepare_nearest(table);
    const std::uint8_t* p = pixels.data();
    std::uint8_t* q = indices.data();
    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        int e0 = 0, e1 = 0, e2 = 0;
        for (std::uint32_t x = 0; x < geometry.width; ++x, p += 3) {
            const int c0 = std::clamp(p[0] + e0, 0, 255);
            const int c1 = std::clamp(p[1] + e1, 0, 255);
            const int c2 = std::clamp(p[2] + e2, 0, 255);
            const std::uint8_t slot = nearest_slot(palette, c0, c1, c2);
            e0 = c0 - palette.channel[0][slot];
            e1 = c1 - palette.channel[1][slot];
            e2 = c2 - palette.channel[2][slot];
            *q++ = slot;
        }
        std::memset(q, 0, row_padding_out);
        q += row_padding_out;
        p += geometry.row_padding_in;
    }
    return stage_outcome::continue_run;
}

} // namespace tintfold
