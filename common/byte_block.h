#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/platform/pages.h"

namespace tintfold {

// A run-long block of bytes allocated without zero-filling and without throwing, so
// that a failed allocation of an image-sized block becomes a message, not an abort.
// An image-sized block comes from the system as whole pages, in large steps where
// the system offers them (platform::allocate_pages); a small one from malloc, which
// serves it without a call to the system. Either can grow keeping its contents, for
// a block whose size is unknown until its source ends.
class byte_block {
  public:
    byte_block() = default;

    // Empty on failure. Pages not yet written cost no memory until they are (a block
    // set aside for the most an image could need); make_ready readies them at once.
    static byte_block allocate(std::size_t size) { return make(size, false); }
    // The same, zero-filled: fresh pages from the system come so without a write, and
    // still cost nothing until written.
    static byte_block allocate_zeroed(std::size_t size) { return make(size, true); }
    byte_block(byte_block&& other) noexcept { swap(other); }
    byte_block& operator=(byte_block&& other) noexcept {
        byte_block(std::move(other)).swap(*this);
        return *this;
    }
    ~byte_block() { release(); }

    // Changes the size keeping the contents; false, and the block unchanged, on failure.
    bool resize(std::size_t size) {
        assert(size > 0);
        void* moved = paged_ ? platform::resize_pages(data_, size_, size) : std::realloc(data_, size);
        if (moved == nullptr) return false;
        data_ = static_cast<std::uint8_t*>(moved);
        size_ = size;
        return true;
    }

    // Makes `size` bytes from `start` on ready in one step rather than page by page, for
    // bytes about to be written; false when there is no memory for them.
    bool make_ready(std::size_t start, std::size_t size) {
        return !paged_ || platform::prepare_pages(data_, start, size);
    }

    explicit operator bool() const { return data_ != nullptr; }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    // Below this, the system's calls cost more than its pages save.
    static constexpr std::size_t smallest_paged = std::size_t{1} << 20;

    static byte_block make(std::size_t size, bool zeroed) {
        // Every block holds at least one row or colour: the reader takes no image below 1 x 1.
        assert(size > 0);
        byte_block block;
        block.paged_ = size >= smallest_paged;
        if (block.paged_) {
            block.data_ = zeroed ? platform::allocate_zeroed_pages(size) : platform::allocate_pages(size);
        } else {
            block.data_ = static_cast<std::uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
        }
        if (block.data_) block.size_ = size;
        return block;
    }

    void release() noexcept {
        if (data_ == nullptr) return;
        if (paged_) {
            platform::release_pages(data_, size_);
        } else {
            std::free(data_);
        }
        data_ = nullptr;
    }
    void swap(byte_block& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(paged_, other.paged_);
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool paged_ = false;
};

// One byte per byte of the input's pixel block, padding included, in file order: a
// block of its own, filled before it became the pixels (a copy of the input, an image
// a test made), and read-only from then on. Every stage reads the same bytes, however
// the file they came from changes meanwhile.
class pixel_values {
  public:
    pixel_values() = default;
    explicit pixel_values(byte_block filled) : own_(std::move(filled)) {}

    explicit operator bool() const { return static_cast<bool>(own_); }
    const std::uint8_t* data() const { return own_.data(); }
    std::size_t size() const { return own_.size(); }

  private:
    byte_block own_;
};

// Output rows of slot numbers, each followed by its zero padding.
using index_rows = byte_block;

}  // namespace tintfold
