#pragma once

// Small inputs for the colour stages' tests, built from literal values.

#include <cstdint>
#include <cstring>
#include <vector>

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

// A palette whose slots are `colours` in order.
inline palette table_of(const std::vector<palette_colour>& colours) {
    palette table;
    for (const palette_colour& colour : colours) table.slots[table.count++] = colour;
    return table;
}

}  // namespace tintfold::testing
