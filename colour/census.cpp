#include "colour/census.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace tintfold {

colour_set census_colours(const bitmap_geometry& geometry, const pixel_values& pixels, console& out) {
    // One bit per possible colour (2 MiB) answers "seen before?" without hashing.
    constexpr std::size_t all_colours = std::size_t{1} << 24;
    const auto seen = std::make_unique<std::uint64_t[]>(all_colours / 64);

    const std::uint64_t pixel_count = std::uint64_t{geometry.width} * geometry.height;
    colour_set set(static_cast<std::size_t>(std::min<std::uint64_t>(pixel_count, all_colours)));

    const auto count = [&](const std::uint8_t* at, packed_colour colour) {
        std::uint64_t& word = seen[colour >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (colour & 63);
        if ((word & bit) == 0) {
            word |= bit;
            set.add(at);
        }
    };
    const std::uint8_t* p = pixels.data();
    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        if (geometry.width == 0) break;
        // One 4-byte load per pixel, the next pixel's first byte masked off, where the
        // byte order allows; the row's last pixel may end the block, so it is read byte by
        // byte.
        for (const std::uint8_t* last = p + std::size_t{3} * (geometry.width - 1); p != last; p += 3) {
            if constexpr (std::endian::native == std::endian::little) {
                std::uint32_t word;
                std::memcpy(&word, p, 4);
                count(p, word & 0xFFFFFF);
            } else {
                count(p, pack_colour(p));
            }
        }
        count(p, pack_colour(p));
        p += 3 + geometry.row_padding_in;
    }

    report_line(out, "Unique Colours:", set.size());
    return set;
}

}  // namespace tintfold
