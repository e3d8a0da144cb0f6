#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace tintfold {

// A run-long block of bytes allocated without zero-filling and without throwing, so
// that a failed allocation of an image-sized block becomes a message, not an abort.
// malloc/realloc rather than new[]: a block whose size is unknown until its source
// ends can grow in place (glibc remaps large blocks instead of copying them).
class byte_block {
  public:
    byte_block() = default;

    // Empty on failure.
    static byte_block allocate(std::size_t size) {
        byte_block block;
        block.data_.reset(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
        if (block.data_) block.size_ = size;
        return block;
    }

    // Changes the size keeping the contents; false, and the block unchanged, on failure.
    bool resize(std::size_t size) {
        void* moved = std::realloc(data_.get(), size == 0 ? 1 : size);
        if (moved == nullptr) return false;
        (void)data_.release();
        data_.reset(static_cast<std::uint8_t*>(moved));
        size_ = size;
        return true;
    }

    explicit operator bool() const { return data_ != nullptr; }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

  private:
    struct release_with_free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t[], release_with_free> data_;
    std::size_t size_ = 0;
};

// One byte per byte of the input's pixel block, padding included, in file order.
// Read-only: the stages only read it, and its bytes may be the input file itself,
// mapped by the reader (bitmap/mapped_block.h), which no one may write. Either a block
// of its own, filled before it became the pixels (a copy of the input, an image a
// test made), or the bytes of a holder that keeps them where they lie.
class pixel_values {
  public:
    // Keeps bytes that lie elsewhere for as long as the pixel block lives.
    class holder {
      public:
        virtual ~holder() = default;
        virtual std::span<const std::uint8_t> bytes() const = 0;
    };

    pixel_values() = default;
    explicit pixel_values(byte_block filled)
        : bytes_(filled.data(), filled.size()), own_(std::move(filled)) {}
    explicit pixel_values(std::unique_ptr<const holder> held)
        : bytes_(held ? held->bytes() : std::span<const std::uint8_t>()), held_(std::move(held)) {}

    explicit operator bool() const { return own_ || held_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    // Whether the bytes are a holder's (the mapped input) rather than a copy.
    bool mapped() const { return held_ != nullptr; }

  private:
    std::span<const std::uint8_t> bytes_;
    byte_block own_;
    std::unique_ptr<const holder> held_;
};

// Output rows of slot numbers, each followed by its zero padding.
using index_rows = byte_block;

}  // namespace tintfold
