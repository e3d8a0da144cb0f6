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
    pixel_values block = pixel_values::allocate(bytes.size());
    std::memcpy(block.data(), bytes.data(), bytes.size());
    return block;
}

// A palette whose slots are `colours` in order, each marked used.
inline palette_table table_of(const std::vector<my_pal>& colours) {
    palette_table table;
    for (const my_pal& colour : colours)
        table.slots[table.count++] = my_pal{colour.r, colour.g, colour.b, true};
    return table;
}

}  // namespace tintfold::testing
