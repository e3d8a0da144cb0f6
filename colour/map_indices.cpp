#include "colour/map_indices.h"

#include <algorithm>
#include <cstring>

#include "colour/map_kernels.h"
#include "colour/nearest_slot.h"
#include "colour/simd_path.h"

namespace tintfold {
namespace kernels {

// The reference: the plain nearest-slot search for every pixel, one row after another.
void map_rows_scalar(const nearest_palette& palette, const row_span& rows) {
    for (std::uint32_t row = 0; row < rows.rows; ++row) {
        const std::uint8_t* p = rows.pixels + row * rows.pixel_stride;
        std::uint8_t* q = rows.indices + row * rows.index_stride;
        int e0 = 0, e1 = 0, e2 = 0;
        for (std::uint32_t x = 0; x < rows.width; ++x, p += 3) {
            const int c0 = std::clamp(p[0] + e0, 0, 255);
            const int c1 = std::clamp(p[1] + e1, 0, 255);
            const int c2 = std::clamp(p[2] + e2, 0, 255);
            const std::uint8_t slot = nearest_slot(palette, c0, c1, c2);
            e0 = c0 - palette.channel[0][slot];
            e1 = c1 - palette.channel[1][slot];
            e2 = c2 - palette.channel[2][slot];
            *q++ = slot;
        }
    }
}

}  // namespace kernels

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
    switch (active_simd_path()) {
#if defined(__x86_64__)
        case simd_path::avx512:
            kernels::map_rows_avx512(prepare_sum_order(table), rows);
            break;
        case simd_path::avx2:
            kernels::map_rows_avx2(prepare_sum_order(table), rows);
            break;
#endif
        default:
            kernels::map_rows_scalar(prepare_nearest(table), rows);
            break;
    }
    return stage_outcome::continue_run;
}

}  // namespace tintfold
