#pragma once

// Small inputs for the colour stages' tests, built from literal values.

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/byte_block.h"
#include "common/palette.h"

namespace tintfold::testing {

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
