#pragma once

// The census's tables of the colours seen so far. Only colour/census uses them.

#include <hwy/cache_control.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "colour/colour_set.h"
#include "common/byte_block.h"
#include "common/palette.h"

namespace tintfold::census_tables {

template <class T>
struct release_with_free {
    void operator()(T* p) const { std::free(p); }
};

// Each colour's position in the set, while there are at most 256: an entry for every
// possible colour answers with one load and no branch on the image's data, whatever
// its layout. An entry holds the position plus one, 0 for a colour not seen: 16 bits,
// since a byte has no room for 256 positions and "not seen" (a byte with position 0
// as a special case made the compiler branch on it, mispredicted on every pixel of
// that colour where colours change at every pixel). calloc's fresh pages come zeroed,
// and only those the colours reach are touched, at most 257 of the 32 MiB.
class positions_by_colour {
  public:
    positions_by_colour()
        : table_(static_cast<std::uint16_t*>(std::calloc(all_colours, sizeof(std::uint16_t)))) {}
    explicit operator bool() const { return table_ != nullptr; }
    // The colour's position, or -1.
    int find(packed_colour colour) const { return table_[colour] - 1; }
    void add(packed_colour colour, int position) {
        table_[colour] = static_cast<std::uint16_t>(position + 1);
    }
    // find() through a copy of the table's address (see colour_census::write_positions).
    struct lookup {
        const std::uint16_t* table;
        int find(packed_colour colour) const { return table[colour] - 1; }
    };
    lookup lookups() const { return {table_.get()}; }

  private:
    static constexpr std::size_t all_colours = std::size_t{1} << 24;
    std::unique_ptr<std::uint16_t[], release_with_free<std::uint16_t>> table_;
};

// The same in an open-addressed table at most half full: for a small image, and for
// the first pixels of any (see colour_census).
class positions_by_hash {
  public:
    const positions_by_hash& lookups() const { return *this; }  // as positions_by_colour's
    int find(packed_colour colour) const {
        for (std::size_t i = home(colour);; i = (i + 1) % places) {
            if (colours_[i] == colour) return positions_[i];
            if (colours_[i] == no_colour) return -1;
        }
    }
    void add(packed_colour colour, int position) {
        std::size_t i = home(colour);
        while (colours_[i] != no_colour) i = (i + 1) % places;
        colours_[i] = colour;
        positions_[i] = static_cast<std::uint8_t>(position);
    }

  private:
    static constexpr std::size_t places = 2 * palette::max_slots;
    static constexpr packed_colour no_colour = 0xFFFFFFFF;
    static std::size_t home(packed_colour colour) { return (colour * 0x9E3779B1u) >> 23; }
    std::vector<packed_colour> colours_ = std::vector<packed_colour>(places, no_colour);
    std::vector<std::uint8_t> positions_ = std::vector<std::uint8_t>(places);
};

// One bit per possible colour (2 MiB) answers "seen before?" without hashing. Its
// fresh pages come zeroed; the image's colours reach most of them as a rule (a
// photograph's, and a scrambled image's, all), so the block is one huge page where
// the system has them, one fault rather than 512.
class seen_bits {
  public:
    seen_bits() : block_(byte_block::allocate_zeroed(all_colours / 8)) {
        if (!block_) throw std::bad_alloc();
    }

    // Marks the colours seen through a pointer of its own, which a loop keeps in a
    // register: through the table, the compiler would load its address again after
    // every colour stored in the set, a store that may alias it.
    class marker {
      public:
        explicit marker(std::uint64_t* bits) : bits_(bits) {}
        // With many colours the bits miss the cache at random; asking for a colour's
        // bit this many pixels ahead overlaps those misses with the work in between.
        static constexpr std::size_t look_ahead = 32;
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
        std::uint64_t* bits_;
    };
    // The block is page-aligned, or as malloc aligns, for 64-bit words.
    marker marks() { return marker(reinterpret_cast<std::uint64_t*>(block_.data())); }

  private:
    static constexpr std::size_t all_colours = std::size_t{1} << 24;
    byte_block block_;
};

// The colours seen, in an open-addressed table at most half full, for an image of
// `pixels` pixels.
class seen_table {
  public:
    explicit seen_table(std::uint64_t pixels)
        : bits_(static_cast<int>(std::bit_width(std::max<std::uint64_t>(pixels, 8) * 2 - 1))),
          places_(std::size_t{1} << bits_, no_colour) {}
    // A small table's look-ups are few; it marks them itself.
    seen_table& marks() { return *this; }
    // True the first time a colour is given.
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

}  // namespace tintfold::census_tables
