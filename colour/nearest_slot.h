#pragma once

#include "colour/palette_table.h"

#include <cstddef>
#include <cstdint>

namespace tintfold {

// The filled slots of a palette, a 16-bit array per channel so that distances to
// many slots can be computed at once. Unused lanes hold a colour no pixel is near.
struct nearest_palette {
    alignas(64) std::int16_t channel[3][256] = {};
    std::size_t count = 0;
};

nearest_palette prepare_nearest(const palette_table& table);

// The slot with the smallest sum of per-channel distances to (c0, c1, c2), the lowest
// slot number on a tie. Channel values are 0 to 255.
std::uint8_t nearest_slot(const nearest_palette& palette, int c0, int c1, int c2);

} // namespace tintfold
