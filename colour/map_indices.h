#pragma once

// The mapping stage: every pixel to its nearest palette slot, the difference carried
// along the row.

#include "common/bitmap_geometry.h"
#include "common/byte_block.h"
#include "common/palette.h"

namespace tintfold {

// The output's rows for the whole image, each followed by its zero padding. Every
// pixel is mapped from the left to its nearest slot, the one with the smallest sum of
// channel distances, the lowest on a tie; the whole difference between the (clamped)
// wanted colour and the slot's colour is carried on to the next pixel of the row.
// Runs on the best CPU target Highway offers here. Empty when there is no memory for
// the rows.
index_rows map_indices(const bitmap_geometry& geometry, const pixel_values& pixels, const palette& table);

}  // namespace tintfold
