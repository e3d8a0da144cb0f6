#include "bitmap/read_bitmap24.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "bitmap/bmp_layout.h"

namespace tintfold {
namespace {

pixel_load failed(read_failure why) {
    pixel_load load;
    load.failure = why;
    return load;
}

// What failed on `input`, when a call did.
std::optional<call_failure> failed_call(const byte_source& input) {
    auto error = input.last_error();
    if (!error) return std::nullopt;
    return call_failure{input.failed_call(), std::move(error.message)};
}

// The data ended early, or a call failed, after `got` bytes of the pixel block.
pixel_load failed_short(const byte_source& input, std::uint64_t got) {
    if (auto failure = failed_call(input)) {
        pixel_load load = failed(read_failure::unreadable);
        load.unreadable = std::move(*failure);
        return load;
    }
    return failed(got == 0 ? read_failure::eof : read_failure::unexpected_eof);
}

// The block the pieces are read into. While the census can tell the rows so far
// again, each piece goes over the last, at the block's start, so that an image it needs
// no more is read through a few pages, as a copy would be; from the first piece it
// cannot tell again on, every row stays where it belongs. A block whose size the
// source cannot say grows only as its bytes arrive.
class piece_block {
  public:
    piece_block(std::uint64_t size, bool size_known, std::uint64_t stride, std::uint32_t piece_rows,
                bool reusing)
        : size_(size),
          size_known_(size_known),
          stride_(stride),
          piece_size_(static_cast<std::size_t>(piece_rows * stride)),
          reusing_(reusing) {
        constexpr std::size_t first_piece = std::size_t{1} << 20;
        block_ = byte_block::allocate(
            size_known ? static_cast<std::size_t>(size)
                       : std::min(static_cast<std::size_t>(size), std::max(first_piece, piece_size_)));
        // Made ready in one step, where the rows are to stay: the first piece's room, or all.
        ready_ = block_ && block_.make_ready(0, size_known && !reusing ? block_.size() : piece_size_);
    }
    // False when there was no memory for the block.
    explicit operator bool() const { return ready_; }
    bool reusing() const { return reusing_; }
    const std::uint8_t* data() const { return block_.data(); }

    // Room for the `count` rows from `row` on; null when there is no memory for them.
    std::uint8_t* room_for(std::uint32_t row, std::uint32_t count) {
        const std::uint64_t at = reusing_ ? 0 : row * stride_;
        return grow_to(at + count * stride_) ? block_.data() + at : nullptr;
    }

    // From here on the rows stay where they belong: the `count` rows from `row` on, read
    // over the last piece, move there, and the census writes back those before them, as
    // they were read (padding as zeros). All but the first piece's room, ready already,
    // is written from here on. False when there is no memory for the block.
    bool keep_from(std::uint32_t row, std::uint32_t count, const colour_census& counting) {
        reusing_ = false;
        if (!grow_to((row + std::uint64_t{count}) * stride_) ||
            (size_known_ && !block_.make_ready(piece_size_, static_cast<std::size_t>(size_) - piece_size_)))
            return false;
        if (row > 0) {
            std::memcpy(block_.data() + row * stride_, block_.data(),
                        static_cast<std::size_t>(count * stride_));
            counting.restore_rows(block_.data(), row);
        }
        return true;
    }

    // Puts the rows in the opposite order, for a block stored top-down.
    void turn_rows_over(std::uint32_t height) {
        for (std::uint64_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            std::uint8_t* const a = block_.data() + top * stride_;
            std::swap_ranges(a, a + stride_, block_.data() + bottom * stride_);
        }
    }

    // The block, unless it was read over to the end.
    pixel_values take_pixels() { return reusing_ ? pixel_values() : pixel_values(std::move(block_)); }

  private:
    bool grow_to(std::uint64_t end) {
        if (end <= block_.size()) return true;
        return block_.resize(
            static_cast<std::size_t>(std::min(size_, std::max(end, std::uint64_t{block_.size()} * 2))));
    }

    byte_block block_;
    std::uint64_t size_;
    bool size_known_;
    std::uint64_t stride_;
    std::size_t piece_size_;
    bool reusing_;
    bool ready_ = false;
};

// Loads the image's rows, or says why not. A source whose length is known is checked
// before anything is allocated, so a header that announces gigabytes in a short file
// costs nothing; a pipe's block grows only as its bytes arrive.
//
// A copy of its own, read once, rather than the file mapped where it lies: every later
// stage then reads the same bytes, whatever another program does to the file meanwhile
// (writes through a mapping of its own leave no trace in the file's times), and a file
// cut short fails a read, not a page in the middle of a stage.
//
// The rows of a top-down block arrive top row first, while every stage walks them
// bottom row first, as they come in the far more common bottom-up file: such a block is
// read whole, turned over and only then counted, so that it gives exactly the bytes of
// the same image stored bottom-up.
pixel_load load_rows(byte_source& input, const bitmap_geometry& geometry, bool top_down,
                     colour_census* counting) {
    const std::uint64_t size = input_block_bytes(geometry);
    const auto known = input.remaining();
    if (known && *known < size) return failed_short(input, *known);
    if (size > std::numeric_limits<std::size_t>::max()) return failed(read_failure::out_of_memory);

    const std::uint64_t stride = input_stride(geometry);
    const std::uint32_t piece_rows = rows_per_piece(geometry);
    colour_census* const counting_as_read = top_down ? nullptr : counting;
    // The rows stay where the census counts them, once it no longer keeps positions: the
    // whole block when it is counted after the read, or the rows kept from then on in a
    // block set aside whole (a pipe's grows, and may move).
    if (counting && (top_down || known)) counting->rows_stay_put();
    piece_block block(size, known.has_value(), stride, piece_rows, counting_as_read != nullptr);
    if (!block) return failed(read_failure::out_of_memory);
    for (std::uint32_t row = 0; row < geometry.height;) {
        const std::uint32_t count = std::min(piece_rows, geometry.height - row);
        std::uint8_t* const piece = block.room_for(row, count);
        if (!piece) return failed(read_failure::out_of_memory);
        const auto bytes = static_cast<std::size_t>(count * stride);
        const std::size_t arrived = input.read(std::span(piece, bytes));
        if (arrived < bytes) return failed_short(input, row * stride + arrived);
        if (counting_as_read) {
            counting_as_read->count_rows(piece, count);
            if (block.reusing() && !counting_as_read->positions_kept() &&
                !block.keep_from(row, count, *counting_as_read))
                return failed(read_failure::out_of_memory);
        }
        row += count;
    }
    if (top_down) {
        block.turn_rows_over(geometry.height);
        if (counting) counting->count_rows(block.data(), geometry.height);
    }
    pixel_load load;
    load.pixels = block.take_pixels();
    return load;
}

}  // namespace

bitmap_headers read_bitmap24_headers(byte_source& input) {
    bitmap_headers headers;
    // A failed read is no end of the file: the bytes after it are not zeros, and the
    // pixels would be taken from the wrong place.
    const auto read_fully = [&](std::span<std::uint8_t> into) {
        if (input.read(into) == into.size()) return true;
        auto failure = failed_call(input);
        if (!failure) return true;
        headers.failure = read_failure::unreadable;
        headers.unreadable = std::move(*failure);
        return false;
    };
    // Short reads leave zeros behind, and the checks below then speak for them.
    std::array<std::uint8_t, bmp::file_header_bytes> file_header{};
    if (!read_fully(file_header)) return headers;
    if (file_header[0] != 'B' || file_header[1] != 'M') {
        headers.failure = read_failure::not_a_bitmap;
        return headers;
    }

    std::array<std::uint8_t, bmp::info_header_bytes> info_header{};
    if (!read_fully(info_header)) return headers;
    // Width and height are the signed fields the format defines; reading only their
    // low 16 bits would turn a width of 70000 into 4464 and garble the image silently.
    const std::int32_t width = bmp::get_i32(&info_header[4]);
    const std::int32_t height = bmp::get_i32(&info_header[8]);
    const std::uint32_t bits = bmp::get_u16(&info_header[14]);
    const std::uint32_t compression = bmp::get_u32(&info_header[16]);
    headers.bits_per_pixel = bits;

    header_refusals& refused = headers.refusals;
    // A negative height says the rows are stored top-down; one below -65535 is refused
    // as a zero height is.
    const bool top_down = height < 0 && height >= -bmp::largest_side;
    refused.resolution_not_positive = width <= 0 || (height <= 0 && !top_down);
    refused.resolution_too_large = width > bmp::largest_side || height > bmp::largest_side;
    refused.not_24_bit = bits != 24;
    // Compressed or bit-field data is no run of pixel triples; read as one it would
    // convert into noise and report success.
    refused.compressed = compression != 0;
    if (refused != header_refusals{}) {
        headers.failure = read_failure::refused;
        return headers;
    }

    headers.geometry.width = static_cast<std::uint32_t>(width);
    headers.geometry.height = static_cast<std::uint32_t>(top_down ? -height : height);
    headers.top_down = top_down;
    headers.pixel_offset = bmp::get_u32(&file_header[10]);
    return headers;
}

pixel_load load_bitmap24_pixels(byte_source& input, const bitmap_headers& headers, colour_census* counting) {
    // Encoders with larger info headers (108 and 124 bytes are common) put the pixels
    // further on; the offset field says where.
    if (headers.pixel_offset > bmp::headers_bytes) {
        const std::uint64_t gap = headers.pixel_offset - bmp::headers_bytes;
        if (input.skip(gap) < gap) return failed_short(input, 0);
    }
    return load_rows(input, headers.geometry, headers.top_down, counting);
}

}  // namespace tintfold
