#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tintfold {

// One colour as it stands in a pixel triple and in a palette entry: byte 0 blue, byte
// 1 green, byte 2 red. Channels are never swapped anywhere in the tool.
struct palette_colour {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;

    friend bool operator==(const palette_colour&, const palette_colour&) = default;
};

// The output's palette: slots 0 to count - 1 in the order they were chosen; the rest
// are cleared.
struct palette {
    static constexpr std::size_t max_slots = 256;

    std::array<palette_colour, max_slots> slots{};
    std::size_t count = 0;
};

}  // namespace tintfold
