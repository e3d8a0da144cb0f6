#include "colour/census.h"

#include <hwy/cache_control.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace tintfold {
namespace {

// How many pixels ahead the census asks for the seen-bit of a colour. With many
// colours the 2 MiB of seen-bits miss the cache at random; asking early overlaps those
// misses with the work on the pixels in between.
constexpr std::size_t look_ahead = 32;

}  // namespace

colour_set census_colours(const bitmap_geometry& geometry, const pixel_values& pixels, console& out) {
    // One bit per possible colour (2 MiB) answers "seen before?" without hashing.
    constexpr std::size_t all_colours = std::size_t{1} << 24;
    const auto seen = std::make_unique<std::uint64_t[]>(all_colours / 64);

    const std::uint64_t pixel_count = std::uint64_t{geometry.width} * geometry.height;
    colour_set set(static_cast<std::size_t>(std::min<std::uint64_t>(pixel_count, all_colours)));
    std::uint8_t* const room = set.free_room();
    std::uint8_t* next = room;

    // One 4-byte load per pixel, the next pixel's first byte masked off, where the byte
    // order allows and the block goes on past the pixel; the last pixel of a row may end
    // the block, so it is read byte by byte.
    const auto colour_at = [](const std::uint8_t* at) -> packed_colour {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint32_t word;
            std::memcpy(&word, at, 4);
            return word & 0xFFFFFF;
        } else {
            return pack_colour(at);
        }
    };
    const auto count = [&](const std::uint8_t* at, packed_colour colour) {
        std::uint64_t& word = seen[colour >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (colour & 63);
        if ((word & bit) == 0) {
            word |= bit;
            // One store where the byte order allows: the colour set has room for a
            // 4-byte word past its last triple.
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(next, &colour, 4);
            } else {
                std::memcpy(next, at, 3);
            }
            next += 3;
        }
    };
    const std::uint8_t* p = pixels.data();
    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        if (geometry.width == 0) break;
        const std::uint8_t* const last = p + std::size_t{3} * (geometry.width - 1);
        if (geometry.width > look_ahead + 1) {
            for (const std::uint8_t* const stop = last - 3 * look_ahead; p != stop; p += 3) {
                hwy::Prefetch(&seen[colour_at(p + 3 * look_ahead) >> 6]);
                count(p, colour_at(p));
            }
        }
        for (; p != last; p += 3) count(p, colour_at(p));
        count(p, pack_colour(p));
        p += 3 + geometry.row_padding_in;
    }
    set.added(static_cast<std::size_t>(next - room) / 3);

    report_line(out, "Unique Colours:", set.size());
    return set;
}

}  // namespace tintfold
