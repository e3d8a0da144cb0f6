#pragma once

// The mapping stage: every pixel to its nearest palette slot, the difference carried
// along the row. map_indices.cpp holds the stage and its Highway kernel,
// map_indices_reference.cpp the literal search it must match byte for byte;
// map_indices_order.h, the palette order the kernel searches, is theirs alone.

#include <cstddef>
#include <cstdint>

#include "colour/palette_table.h"
#include "common/bitmap_geometry.h"
#include "common/byte_block.h"
#include "common/console.h"
#include "common/stage_outcome.h"

namespace tintfold {

// Maps every pixel to its nearest slot, row by row from the left, carrying the whole
// difference between the (clamped) wanted colour and the slot's colour on to the next
// pixel of the row. Prints "Padding:" when output rows are padded. Returns end_run,
// having said so, only when the output block cannot be allocated.
stage_outcome map_indices(const bitmap_geometry& geometry, const pixel_values& pixels,
                          const palette_table& table, console& out, index_rows& indices);

// The mapping of whole rows, for the stage, its tests and its benchmark.
namespace kernels {

// Where the rows are: row k's `width` pixel triples start at pixels + k * pixel_stride
// and its `width` slot numbers go to indices + k * index_stride. Padding is left alone.
struct row_span {
    const std::uint8_t* pixels;
    std::size_t pixel_stride;
    std::uint8_t* indices;
    std::size_t index_stride;
    std::uint32_t width;
    std::uint32_t rows;
};

// The kernel on the best CPU target Highway offers here.
void map_rows(const palette_table& table, const row_span& rows);

// Every pixel searched slot by slot: what map_rows must match byte for byte.
void map_rows_reference(const palette_table& table, const row_span& rows);

// How many entries of the palette order the kernel's first look at a colour covers
// for this palette: 32, or 64 where the slots lie far apart. Tests use it to make
// sure both forms run.
std::size_t first_window_of(const palette_table& table);

}  // namespace kernels
}  // namespace tintfold
