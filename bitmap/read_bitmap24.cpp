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

// Loads the `height` rows of `stride` bytes, or says why not. A source whose length is
// known is checked before anything is allocated, so a header that announces gigabytes
// in a short file costs nothing; a pipe's block grows only as its bytes arrive.
pixel_load load_rows(byte_source& input, std::uint32_t height, std::uint64_t stride, row_listener* listener) {
    const std::uint64_t size = height * stride;
    const auto known = input.remaining();
    if (known && *known < size) return failed_short(input, *known);
    if (size > std::numeric_limits<std::size_t>::max()) return failed(read_failure::out_of_memory);

    // A copy of its own, read once, rather than the file mapped where it lies: every
    // later stage then reads the same bytes, whatever another program does to the
    // file meanwhile (writes through a mapping of its own leave no trace in the file's
    // times), and a file cut short fails a read, not a page in the middle of a stage.
    // While the listener can tell the rows again, each piece goes over the last, so
    // that an image it needs no more is read through a few pages, as a copy would be.
    const bool size_known = known.has_value();
    const std::uint32_t piece_rows = rows_per_piece(stride, height);
    const auto piece_size = static_cast<std::size_t>(piece_rows * stride);
    constexpr std::size_t first_piece = std::size_t{1} << 20;
    byte_block block = byte_block::allocate(
        size_known ? static_cast<std::size_t>(size)
                   : std::min(static_cast<std::size_t>(size), std::max(first_piece, piece_size)));
    bool reusing = listener != nullptr;
    // Made ready in one step, where the rows are to stay: the first piece's room, or all.
    if (!block || !block.make_ready(0, size_known && !reusing ? block.size() : piece_size))
        return failed(read_failure::out_of_memory);

    // Room for `end` bytes of rows, for a block that grows as a pipe's bytes arrive.
    const auto room_for = [&](std::uint64_t end) {
        if (end <= block.size()) return true;
        return block.resize(
            static_cast<std::size_t>(std::min(size, std::max(end, std::uint64_t{block.size()} * 2))));
    };
    for (std::uint32_t row = 0; row < height;) {
        const std::uint32_t count = std::min(piece_rows, height - row);
        const std::size_t bytes = static_cast<std::size_t>(count * stride);
        const std::size_t at = reusing ? 0 : static_cast<std::size_t>(row * stride);
        if (!room_for(at + bytes)) return failed(read_failure::out_of_memory);
        const std::size_t arrived = input.read(std::span(block.data() + at, bytes));
        if (arrived < bytes) return failed_short(input, row * stride + arrived);
        if (listener && !listener->rows_arrived(block.data() + at, count) && reusing) {
            // From here on the rows stay where they belong; those before this piece
            // come back from the listener, as they were read (padding as zeros). All
            // but the first piece's room, ready already, is written from here on.
            reusing = false;
            const auto end = static_cast<std::size_t>((row + std::uint64_t{count}) * stride);
            if (!room_for(end) ||
                (size_known && !block.make_ready(piece_size, static_cast<std::size_t>(size) - piece_size)))
                return failed(read_failure::out_of_memory);
            if (row > 0) {
                std::memcpy(block.data() + static_cast<std::size_t>(row * stride), block.data(), bytes);
                listener->restore_rows(block.data(), row);
            }
        }
        row += count;
    }
    pixel_load load;
    if (!reusing) load.pixels = pixel_values(std::move(block));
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

    header_refusals& refused = headers.refusals;
    refused.resolution_not_positive = width <= 0 || height <= 0;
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
    headers.geometry.height = static_cast<std::uint32_t>(height);
    headers.geometry.bits_per_pixel = bits;
    headers.geometry.row_padding_in = row_padding(std::uint64_t{bits / 8} * headers.geometry.width);
    headers.pixel_offset = bmp::get_u32(&file_header[10]);
    return headers;
}

pixel_load load_bitmap24_pixels(byte_source& input, const bitmap_headers& headers, row_listener* listener) {
    // Encoders with larger info headers (108 and 124 bytes are common) put the pixels
    // further on; the offset field says where.
    if (headers.pixel_offset > bmp::headers_bytes) {
        const std::uint64_t gap = headers.pixel_offset - bmp::headers_bytes;
        if (input.skip(gap) < gap) return failed_short(input, 0);
    }
    const bitmap_geometry& geometry = headers.geometry;
    const std::uint64_t row_bytes = std::uint64_t{geometry.bits_per_pixel / 8} * geometry.width;
    return load_rows(input, geometry.height, row_bytes + geometry.row_padding_in, listener);
}

}  // namespace tintfold
