#pragma once

#include "colour/colour_set.h"
#include "common/bitmap_geometry.h"
#include "common/byte_block.h"
#include "common/console.h"

namespace tintfold {

// Collects the distinct colours of the pixel block (padding skipped) and prints
// "Unique Colours:" with their number.
colour_set census_colours(const bitmap_geometry& geometry, const pixel_values& pixels, console& out);

}  // namespace tintfold
