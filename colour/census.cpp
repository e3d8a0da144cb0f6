#include "colour/census.h"

#include <algorithm>
#include <memory>

namespace tintfold {

colour_set census_colours(const bitmap_geometry& geometry, const pixel_values& pixels, console& out) {
    // One bit per possible colour (2 MiB) answers "seen before?" without hashing.
    constexpr std::size_t all_colours = std::size_t{1} << 24;
    const auto seen = std::make_unique<std::uint64_t[]>(all_colours / 64);

    const std::uint64_t pixel_count = std::uint64_t{geometry.width} * geometry.height;
    colour_set set(static_cast<std::size_t>(std::min<std::uint64_t>(pixel_count, all_colours)));

    const std::uint8_t* p = pixels.data();
    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        for (const std::uint8_t* end = p + std::size_t{3} * geometry.width; p != end; p += 3) {
            const packed_colour colour = pack_colour(p);
            std::uint64_t& word = seen[colour >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (colour & 63);
            if ((word & bit) == 0) {
                word |= bit;
                set.add(p);
            }
        }
        p += geometry.row_padding_in;
    }

    report_line(out, "Unique Colours:", set.size());
    return set;
}

}  // namespace tintfold
