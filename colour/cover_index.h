#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tintfold {

// The filled slots of one cover pass, filed by region of the colour cube. The cube is
// cut into a coarse grid of cells, and each cell lists every slot whose cover (its
// colour plus or minus the tolerance on each channel) reaches into the cell, so a
// colour needs testing only against the slots of its own cell: a few instead of up
// to 256. Whether some slot covers a colour does not depend on the order the slots
// are tried in, so a cell keeps its slots in any order it likes.
//
// A cell's list is a chain of chunks of `lanes` slots, byte arrays per channel, so
// that one vector comparison tests a whole chunk. Lanes past a chunk's count hold
// copies of a slot of the same cell: a duplicate covers nothing its original does
// not, so a full-width comparison needs no mask.
//
// Beside the cells, for many colours and from a tolerance where a cover spans a few
// blocks of 4 x 4 x 4 values, one bit per such block says that some slot covers the
// whole block. A pass near its final tolerance finds over 99 % of its colours in such
// blocks, and the photograph's last pass took 1.2 ns a colour with the bits where it
// took 2.7 without; the bits of the 262,144 blocks take 32 KiB, which stays in the
// first-level cache.
class cover_index {
  public:
    static constexpr std::size_t lanes = 16;
    static constexpr unsigned block_shift = 2;  // blocks of 4 values a channel

    struct alignas(64) chunk {
        // A slot covers value v on channel ch when v - low[ch], wrapped to a byte, is
        // at most width[ch]: below low it wraps past 255 - low >= width.
        std::uint8_t low[3][lanes];
        std::uint8_t width[3][lanes];
        std::uint8_t count;  // filled lanes, 0 to lanes
        std::uint32_t next;  // the next chunk of the same cell; 0 ends the chain
    };

    // An index for passes over `colours` colours, which set how fine a grid pays; ready
    // for a pass once reset.
    explicit cover_index(std::size_t colours);
    // An empty index for a pass at `tolerance` (clamped to 0..255) over `colours` colours.
    cover_index(int tolerance, std::size_t colours);

    // Empties the index for a pass at `tolerance` (clamped to 0..255). The chunks of the
    // last pass are reused where they suffice: fresh pages for every pass of a
    // selection cost more than the early passes themselves, which fail within a few
    // hundred colours.
    void reset(int tolerance);

    // The first chunk of the cell holding `colour` (three bytes); its count is 0 when
    // no slot reaches the cell.
    const chunk& cell_of(const std::uint8_t* colour) const {
        return chunks_[axis_[0][colour[0]] + axis_[1][colour[1]] + axis_[2][colour[2]]];
    }
    // nullptr at the end of the chain.
    const chunk* next(const chunk& c) const { return c.next == 0 ? nullptr : &chunks_[c.next]; }

    // The first colour from `colour` on, up to `end`, that does not lie in a block some
    // slot covers whole; `end` when there is none. Every colour skipped is covered. Only
    // while the index keeps blocks.
    const std::uint8_t* skip_whole_blocks(const std::uint8_t* colour, const std::uint8_t* end) const {
        // Four colours a step with one branch: near the final tolerance runs of covered
        // colours are long, and one branch a colour made the selection 9 to 16 % slower;
        // each colour one 4-byte load, 10 % faster than three of a byte, which needs one
        // byte past the fourth colour.
        while (end - colour >= 13 &&
               (in_whole_block_loaded(colour) & in_whole_block_loaded(colour + 3) &
                in_whole_block_loaded(colour + 6) & in_whole_block_loaded(colour + 9)) != 0) {
            colour += 12;
        }
        while (colour != end && in_whole_block(colour) != 0) colour += 3;
        return colour;
    }

    int tolerance() const { return tolerance_; }
    bool keeps_blocks() const { return blocks_in_use_; }
    // Calls `visit` with the lowest value on each channel of every block no single slot
    // covers whole, until it returns false; returns false then, else true. Only while
    // the index keeps blocks.
    template <class Visit>
    bool every_partial_block(Visit visit) const {
        for (std::size_t row = 0; row < block_rows; ++row) {
            for (std::uint64_t open = ~blocks_[row]; open != 0; open &= open - 1) {
                const std::uint8_t low[3] = {
                    static_cast<std::uint8_t>(std::countr_zero(open) << block_shift),
                    static_cast<std::uint8_t>((row & ((1u << row_shift) - 1)) << block_shift),
                    static_cast<std::uint8_t>((row >> row_shift) << block_shift)};
                if (!visit(low)) return false;
            }
        }
        return true;
    }

    // Files a new slot of colour `colour` under every cell its cover reaches.
    void add(const std::uint8_t* colour);

  private:
    std::size_t cell_number(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2) const {
        return (std::size_t{c2} * cells_per_axis_ + c1) * cells_per_axis_ + c0;
    }
    // Appends a slot to a cell's list; a slot inside the cell (`home`) goes first.
    void file(std::size_t cell, const std::uint8_t* colour, bool home);
    // 1 when some slot covers every colour of the block of `colour`, else 0. One bit a
    // block; each 64-bit row holds the blocks along blue.
    std::uint64_t in_whole_block(const std::uint8_t* colour) const {
        const std::uint64_t row = blocks_[std::size_t{colour[2]} >> block_shift << row_shift |
                                          std::size_t{colour[1]} >> block_shift];
        return row >> (colour[0] >> block_shift) & 1;
    }
    // The same from one 4-byte load, for a colour followed by at least one more byte.
    std::uint64_t in_whole_block_loaded(const std::uint8_t* colour) const {
        std::uint32_t word;  // blue | green << 8 | red << 16, and the next byte
        std::memcpy(&word, colour, 4);
        constexpr std::uint32_t axis = (1u << row_shift) - 1;
        const std::uint64_t row = blocks_[(word >> (16 + block_shift - row_shift) & axis << row_shift) |
                                          (word >> (8 + block_shift) & axis)];
        return row >> (word >> block_shift & axis) & 1;
    }
    // Sets the bits of the blocks that the cover of a new slot takes in whole.
    void cover_blocks(const std::uint8_t* colour);

    static constexpr unsigned row_shift = 8 - block_shift;  // 64 blocks along each channel
    static constexpr std::size_t block_rows = std::size_t{1} << (2 * row_shift);

    std::size_t colours_;
    std::uint8_t tolerance_ = 0;
    std::uint32_t width_ = 0;  // of a cell on each channel
    std::uint32_t cells_per_axis_ = 0;
    // The part of the cell number that each value of each channel contributes.
    std::uint16_t axis_[3][256];
    // The cells' first chunks, then room for every chunk the slots of a pass can
    // overflow into.
    std::unique_ptr<chunk[]> chunks_;
    std::size_t chunk_capacity_ = 0;
    std::size_t used_chunks_ = 0;
    // The whole blocks' bits, from the first pass whose tolerance makes them pay.
    std::unique_ptr<std::uint64_t[]> blocks_;
    bool blocks_in_use_ = false;
};

}  // namespace tintfold
