#pragma once

// Small inputs for the colour stages' tests, built from literal values.

#include <cstdint>
#include <cstring>
#include <vector>

#include "colour/census.h"
#include "colour/colour_set.h"
#include "common/byte_block.h"
#include "common/palette.h"

namespace tintfold::testing {

// A colour from its channels in the order a pixel triple stores them.
inline palette_colour bgr(std::uint32_t blue, std::uint32_t green, std::uint32_t red) {
    return {static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
            static_cast<std::uint8_t>(red)};
}

// The same as the word the census and the mapping read from a triple.
inline packed_colour packed(const palette_colour& colour) {
    return packed_colour{colour.blue} | packed_colour{colour.green} << 8 | packed_colour{colour.red} << 16;
}

// A pixel block holding exactly `bytes` (triples and any row padding, as stored).
inline pixel_values block_of(const std::vector<std::uint8_t>& bytes) {
    byte_block block = byte_block::allocate(bytes.size());
    std::memcpy(block.data(), bytes.data(), bytes.size());
    return pixel_values(std::move(block));
}

// The census of a whole block, counted as the reader counts a block it holds whole.
inline census census_colours(const bitmap_geometry& geometry, const pixel_values& pixels) {
    colour_census counting(geometry);
    counting.count_rows(pixels.data(), geometry.height);
    return counting.finish();
}

// The set's colour `i`, as the census read it.
inline packed_colour colour_at(const colour_set& set, std::size_t i) {
    return pack_colour(&set.triples()[3 * i]);
}

// A palette whose slots are `colours` in order.
inline palette table_of(const std::vector<palette_colour>& colours) {
    palette table;
    for (const palette_colour& colour : colours) table.slots[table.count++] = colour;
    return table;
}

}  // namespace tintfold::testing
