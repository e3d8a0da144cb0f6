#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "common/byte_block.h"

namespace tintfold {

// The colour stages read a pixel triple as one 4-byte little-endian word, the next
// byte masked off, and store a colour the same way. Every system the tool is built
// for (x86-64, aarch64, WebAssembly) is little-endian; a big-endian build stops here
// rather than produce other bytes.
static_assert(std::endian::native == std::endian::little, "the colour stages assume a little-endian CPU");

// A colour packed as byte 0 | byte 1 << 8 | byte 2 << 16 of its pixel triple.
using packed_colour = std::uint32_t;

inline packed_colour pack_colour(const std::uint8_t* triple) {
    return packed_colour{triple[0]} | packed_colour{triple[1]} << 8 | packed_colour{triple[2]} << 16;
}

// The same from one 4-byte load, for a triple that is not the last bytes of its block.
inline packed_colour load_colour(const std::uint8_t* triple) {
    std::uint32_t word;
    std::memcpy(&word, triple, 4);
    return word & 0xFFFFFF;
}

// The distinct colours of an image, each once, in the order of their first
// appearance (rows in stored order, pixels left to right). The fixed order is what
// makes the palette, and so the output bytes, the same on every run.
//
// Stored as the pixel triples themselves, three bytes a colour: an image of all
// 16.7 million colours needs 48 MiB here rather than 64 MiB as 32-bit words. The
// block is reserved for the largest count the image allows, but only the pages
// actually filled cost memory.
class colour_set {
  public:
    colour_set() = default;

    // Room for `capacity` colours; throws std::bad_alloc when there is none. One byte
    // more, so that each triple is stored as a 4-byte word.
    explicit colour_set(std::size_t capacity) : block_(byte_block::allocate(3 * capacity + 1)) {
        if (!block_) throw std::bad_alloc();
    }

    // Adds a colour not in the set yet, with one store: the block has room for a 4-byte
    // word past its last triple.
    void append(packed_colour colour) {
        assert(!borrowing() && 3 * count_ + 4 <= block_.size());
        std::memcpy(block_.data() + 3 * count_, &colour, 4);
        ++count_;
    }

    // Appends from a loop that keeps its place in a register: behind a reference, the
    // set's count would be loaded again after every store, which may alias it. The set's
    // size is brought up to date when the appender goes.
    class appender {
      public:
        explicit appender(colour_set& set) : set_(set), next_(set.block_.data() + 3 * set.count_) {
            assert(!set.borrowing());
        }
        appender(const appender&) = delete;
        appender& operator=(const appender&) = delete;
        ~appender() { set_.count_ = static_cast<std::size_t>(next_ - set_.block_.data()) / 3; }
        // As colour_set::append.
        void add(packed_colour colour) {
            assert(next_ + 4 <= set_.block_.data() + set_.block_.size());
            std::memcpy(next_, &colour, 4);
            next_ += 3;
        }

      private:
        colour_set& set_;
        std::uint8_t* next_;
    };

    // While every pixel so far has been a colour of its own, in rows without padding,
    // the colours are the pixels themselves: the set borrows them rather than hold a
    // copy (48 MiB of fresh pages on an image of every colour). Its size() colours
    // become those at `pixels`, the same triples, which must stay there as long as the
    // set is in use.
    void borrow(const std::uint8_t* pixels) { borrowed_ = pixels; }
    bool borrowing() const { return borrowed_ != nullptr; }
    const std::uint8_t* borrowed() const { return borrowed_; }
    // The `count` borrowed triples after the set's colours join them.
    void take_borrowed(std::size_t count) { count_ += count; }
    // Copies the borrowed colours into the set's own block, which takes the next ones.
    void stop_borrowing() {
        std::memcpy(block_.data(), borrowed_, 3 * count_);
        borrowed_ = nullptr;
    }

    std::size_t size() const { return count_; }
    // 3 x size() bytes: blue, green, red of each colour in turn.
    std::span<const std::uint8_t> triples() const {
        return {borrowed_ != nullptr ? borrowed_ : block_.data(), 3 * count_};
    }

  private:
    byte_block block_;
    std::size_t count_ = 0;
    const std::uint8_t* borrowed_ = nullptr;
};

}  // namespace tintfold
