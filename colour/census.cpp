#include "colour/census.h"

#include <hwy/cache_control.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tintfold {
namespace {

// How many pixels ahead the census asks for the seen-bit of a colour. With many
// colours the 2 MiB of seen-bits miss the cache at random; asking early overlaps those
// misses with the work on the pixels in between.
constexpr std::size_t look_ahead = 32;

// Up to this many pixels (128 x 128), the colours seen are kept in a hash table sized
// to the image rather than in a bit for every possible colour. The bitmap's pages come
// zeroed and only those a colour reaches are touched, but a photograph's colours reach
// most of them: a 48 x 48 crop faulted 168 pages in with the bitmap and 131 with the
// table, and ran about 0.3 ms faster with the table; from 200 x 200 on the bitmap was
// faster (perf stat, task-clock, 40 runs each).
constexpr std::uint64_t small_image_pixels = std::uint64_t{1} << 14;

// One bit per possible colour (2 MiB) answers "seen before?" without hashing. calloc's
// fresh pages come zeroed, so only those the image's colours reach are ever touched.
class seen_bits {
  public:
    seen_bits() : bits_(static_cast<std::uint64_t*>(std::calloc(all_colours / 64, sizeof(std::uint64_t)))) {
        if (!bits_) throw std::bad_alloc();
    }
    static constexpr bool reads_ahead = true;
    void prefetch(packed_colour colour) const { hwy::Prefetch(&bits_[colour >> 6]); }
    // True the first time a colour is given.
    bool first(packed_colour colour) {
        std::uint64_t& word = bits_[colour >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (colour & 63);
        if ((word & bit) != 0) return false;
        word |= bit;
        return true;
    }

  private:
    static constexpr std::size_t all_colours = std::size_t{1} << 24;
    struct release_with_free {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint64_t[], release_with_free> bits_;
};

// The colours seen, in an open-addressed table at most half full.
class seen_table {
  public:
    explicit seen_table(std::uint64_t pixels)
        : bits_(static_cast<int>(std::bit_width(std::max<std::uint64_t>(pixels, 8) * 2 - 1))),
          places_(std::size_t{1} << bits_, no_colour) {}
    static constexpr bool reads_ahead = false;
    void prefetch(packed_colour) const {}
    bool first(packed_colour colour) {
        const std::size_t mask = places_.size() - 1;
        for (std::size_t i = (colour * 0x9E3779B1u) >> (32 - bits_);; i = (i + 1) & mask) {
            if (places_[i] == colour) return false;
            if (places_[i] == no_colour) {
                places_[i] = colour;
                return true;
            }
        }
    }

  private:
    static constexpr packed_colour no_colour = 0xFFFFFFFF;
    int bits_;
    std::vector<packed_colour> places_;
};

template <class Seen>
colour_set collect(const bitmap_geometry& geometry, const pixel_values& pixels, Seen& seen) {
    const std::uint64_t pixel_count = std::uint64_t{geometry.width} * geometry.height;
    colour_set set(static_cast<std::size_t>(std::min<std::uint64_t>(pixel_count, std::uint64_t{1} << 24)));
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
        if (seen.first(colour)) {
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
        if (Seen::reads_ahead && geometry.width > look_ahead + 1) {
            for (const std::uint8_t* const stop = last - 3 * look_ahead; p != stop; p += 3) {
                seen.prefetch(colour_at(p + 3 * look_ahead));
                count(p, colour_at(p));
            }
        }
        for (; p != last; p += 3) count(p, colour_at(p));
        count(p, pack_colour(p));
        p += 3 + geometry.row_padding_in;
    }
    set.added(static_cast<std::size_t>(next - room) / 3);
    return set;
}

}  // namespace

colour_set census_colours(const bitmap_geometry& geometry, const pixel_values& pixels, console& out) {
    const std::uint64_t pixel_count = std::uint64_t{geometry.width} * geometry.height;
    colour_set set;
    if (pixel_count <= small_image_pixels) {
        seen_table seen(pixel_count);
        set = collect(geometry, pixels, seen);
    } else {
        seen_bits seen;
        set = collect(geometry, pixels, seen);
    }
    report_line(out, "Unique Colours:", set.size());
    return set;
}

}  // namespace tintfold
