#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "colour/census_tables.h"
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

// Takes the census of an image whose rows come a few at a time, in stored order, so
// that the reader may count each piece of the pixel block while it is still in the
// cache, and keep no more of the block than the census may need again.
//
// The pixels are walked in two stretches: while the colours number at most 256 each
// pixel's position is written as it goes (the first few thousand pixels looked up in a
// small hash table, the rest, for a larger image still of at most 256 colours, in the
// table of every colour); from the pixel that brings the 257th on, only the colours are
// collected, in the seen-table chosen then for the image's size.
class colour_census {
  public:
    // Sets nothing aside until the first rows come, so that a block the source cannot
    // hold is reported before any memory goes to it.
    explicit colour_census(const bitmap_geometry& geometry);

    // Said by a reader whose rows, from the first counted once positions_kept() is
    // false, stay where they were counted, each right after the one before, as long as
    // the census's colours are in use: then, while every pixel has been a colour of its
    // own, the colours borrow those pixels instead of copying them (rows without
    // padding only).
    void rows_stay_put() { rows_stay_ = true; }
    // Counts the next `count` rows, laid out as in the pixel block from `rows` on.
    // Throws std::bad_alloc when there is no memory for the colour set or for the table
    // of the colours seen.
    void count_rows(const std::uint8_t* rows, std::uint32_t count);
    // Whether every pixel counted so far has its position: then each of those pixels
    // can be told again from its position alone, and its bytes need not be kept.
    bool positions_kept() const { return std::holds_alternative<std::monostate>(seen_); }
    // Writes the first `count` rows back as they were counted (padding as zeros) into
    // `into`, laid out as in the pixel block; for rows counted while positions_kept().
    void restore_rows(std::uint8_t* into, std::uint32_t count) const;
    // What the census found, once every row was counted. The census is spent then: its
    // tables are let go.
    census finish();

  private:
    template <class Positions>
    bool write_positions(Positions& positions);
    template <class Seen>
    void collect_rest(Seen& seen);
    template <class Marks>
    void count_own_colours(Marks& marks);
    void borrow_if_own_colours();
    void start_collecting();
    void look_up_by_colour();

    bitmap_geometry geometry_;
    std::uint32_t hashed_rows_;  // rows looked up in the hash table
    census found_;
    // The rows at hand: `rows_` holds rows `first_row_` up to `end_row_`; `row_` and `x_`
    // say where the walk stands.
    const std::uint8_t* rows_ = nullptr;
    std::uint32_t first_row_ = 0;
    std::uint32_t end_row_ = 0;
    std::uint32_t row_ = 0;
    std::uint32_t x_ = 0;
    bool rows_stay_ = false;
    census_tables::positions_by_hash by_hash_;
    std::unique_ptr<census_tables::positions_by_colour> by_colour_;
    // Made at the 257th colour.
    std::variant<std::monostate, census_tables::seen_table, census_tables::seen_bits> seen_;
};

}  // namespace tintfold
