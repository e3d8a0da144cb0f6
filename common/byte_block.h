#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/platform.h"

namespace tintfold {

// A run-long block of bytes allocated without zero-filling and without throwing, so
// that a failed allocation of an image-sized block becomes a message, not an abort.
// malloc/realloc rather than new[]: a block whose size is unknown until its source
// ends can grow in place (glibc remaps large blocks instead of copying them).
//
// Or the bytes of a file mapped into memory, which spares the copy; such a block is
// read-only, and writing through data() faults.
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

    static byte_block viewing(platform::mapped_view view) {
        byte_block block;
        block.size_ = view.size();
        block.view_ = std::move(view);
        return block;
    }

    // Changes the size keeping the contents; false, and the block unchanged, on failure
    // or for a mapped block.
    bool resize(std::size_t size) {
        if (view_) return false;
        void* moved = std::realloc(data_.get(), size == 0 ? 1 : size);
        if (moved == nullptr) return false;
        (void)data_.release();
        data_.reset(static_cast<std::uint8_t*>(moved));
        size_ = size;
        return true;
    }

    explicit operator bool() const { return data_ != nullptr || view_; }
    std::uint8_t* data() { return view_ ? const_cast<std::uint8_t*>(view_.data()) : data_.get(); }
    const std::uint8_t* data() const { return view_ ? view_.data() : data_.get(); }
    bool mapped() const { return static_cast<bool>(view_); }
    std::size_t size() const { return size_; }

  private:
    struct release_with_free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t[], release_with_free> data_;
    platform::mapped_view view_;
    std::size_t size_ = 0;
};

// One byte per byte of the input's pixel block, padding included, in file order.
using pixel_values = byte_block;
// Output rows of slot numbers, each followed by its zero padding.
using index_rows = byte_block;

}  // namespace tintfold
