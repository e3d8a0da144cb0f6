#pragma once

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

}  // namespace tintfold
