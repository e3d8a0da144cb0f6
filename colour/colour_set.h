#pragma once

#include "common/my_pal.h"

#include <cstdint>
#include <vector>

namespace tintfold {

// A colour packed as byte 0 | byte 1 << 8 | byte 2 << 16 of its pixel triple.
using packed_colour = std::uint32_t;

inline packed_colour pack_colour(const std::uint8_t* triple) {
    return packed_colour{triple[0]} | packed_colour{triple[1]} << 8 | packed_colour{triple[2]} << 16;
}

inline my_pal unpack_colour(packed_colour colour) {
    return my_pal{colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF, false};
}

// The distinct colours of an image, each once, in the order of their first
// appearance (rows in stored order, pixels left to right). The fixed order is what
// makes the palette, and so the output bytes, the same on every run.
struct colour_set {
    std::vector<packed_colour> colours;

    std::size_t size() const { return colours.size(); }
};

} // namespace tintfold
