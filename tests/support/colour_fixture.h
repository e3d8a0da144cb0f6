#pragma once

// Small inputs for the colour stages' tests, built from literal values.

#include <cstdint>
#include <cstring>
#include <vector>

#include "colour/palette_table.h"
#include "common/byte_block.h"
#include "common/my_pal.h"

namespace tintfold::testing {

// A pixel block holding exactly `bytes` (triples and any row padding, as stored).
inline pixel_values block_of(const std::vector<std::uint8_t>& bytes) {
    byte_block block = byte_block::allocate(bytes.size());
    std::memcpy(block.data(), bytes.data(), bytes.size());
    return pixel_values(std::move(block));
}

// A palette whose slots are `colours` in order, each marked used.
inline palette_table table_of(const std::vector<my_pal>& colours) {
    palette_table table;
    for (const my_pal& colour : colours)
        table.slots[table.count++] = my_pal{colour.r, colour.g, colour.b, true};
    return table;
}

}  // namespace tintfold::testing
