#include "colour/map_indices.h"

#include <cstring>

#include "colour/map_kernels.h"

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
