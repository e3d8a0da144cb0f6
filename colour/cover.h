#pragma once

#include "colour/colour_set.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tintfold {

// The slots of one selection pass, a byte array per channel so that many slots can
// be compared at once.
struct cover_slots {
    alignas(64) std::uint8_t channel[3][256] = {};
    std::size_t count = 0;
};

// One pass at `tolerance`: walks `colours` in order and adds every colour that no
// filled slot covers. Returns false as soon as a 257th slot would be needed.
bool run_cover_pass(std::span<const packed_colour> colours, int tolerance, cover_slots& slots);

} // namespace tintfold
