#pragma once

// The mapping as its description reads: every pixel searched slot by slot, in slot
// order, the carry in plain integers. What the kernels must match byte for byte on
// every target.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bitmap_geometry.h"
#include "common/byte_block.h"
#include "common/palette.h"

namespace tintfold::testing {

// The rows map_indices makes of the pixels, laid out as it lays them out, padding zero.
std::vector<std::uint8_t> map_indices_literally(const bitmap_geometry& geometry, const pixel_values& pixels,
                                                const palette& table);

// How many entries of the palette's search order the kernels' first look at a colour
// covers: 32, or 64 where the slots lie far apart, so that a test can make sure both
// forms ran.
std::size_t first_window_of(const palette& table);

}  // namespace tintfold::testing
