#pragma once

#include "colour/colour_set.h"
#include "common/bitmap_geometry.h"
#include "common/byte_block.h"

namespace tintfold {

// What the census finds.
struct census {
    // The distinct colours of the pixel block (padding skipped), in order of first
    // appearance.
    colour_set colours;
    // For an image of at most 256 colours, each pixel's position in `colours`, laid out
    // as the output's rows with their zero padding: the palette of such an image is the
    // set itself, slot i its colour i, and every pixel maps to its own colour's slot, so
    // these are the output's rows. Empty for more colours, or when there was no memory
    // for them.
    index_rows positions;
};

// Throws std::bad_alloc when the colour set finds no memory.
census census_colours(const bitmap_geometry& geometry, const pixel_values& pixels);

}  // namespace tintfold
