#pragma once

#include <cstdint>
#include <memory>

#include "colour/colour_set.h"
#include "common/bitmap_geometry.h"
#include "common/byte_block.h"

namespace tintfold {

// What the census finds.
struct census {
    // The distinct colours of the pixel block (padding skipped), in order of first
    // appearance.
    colour_set colours;
    // For an image of at most 256 colours, each pixel's position in `colours`, laid out
    // as the output's rows with their zero padding: the palette of such an image is the
    // set itself, slot i its colour i, and every pixel maps to its own colour's slot, so
    // these are the output's rows. Empty for more colours, or when there was no memory
    // for them.
    index_rows positions;
};

// The census of an image whose rows come a few at a time, in stored order, so that a
// reader may count each piece of the pixel block while it is still in the cache, and
// keep no more of the block than the census may need again.
class census_walk {
  public:
    // Throws std::bad_alloc when the colour set finds no memory.
    explicit census_walk(const bitmap_geometry& geometry);
    ~census_walk();
    census_walk(const census_walk&) = delete;
    census_walk& operator=(const census_walk&) = delete;

    // Counts the next `count` rows, laid out as in the pixel block from `rows` on.
    void count_rows(const std::uint8_t* rows, std::uint32_t count);
    // Whether every pixel counted so far has its position: then each of those pixels
    // can be told again from its position alone, and its bytes need not be kept.
    bool positions_kept() const;
    // Writes the first `count` rows back as they were counted (padding as zeros) into
    // `into`, laid out as in the pixel block; for rows counted while positions_kept().
    void restore_rows(std::uint8_t* into, std::uint32_t count);
    // What the census found, once every row was counted.
    census finish();

    class walker;

  private:
    std::unique_ptr<walker> walker_;
};

// The census of a whole pixel block at once. Throws std::bad_alloc when the colour set
// finds no memory.
census census_colours(const bitmap_geometry& geometry, const pixel_values& pixels);

}  // namespace tintfold
