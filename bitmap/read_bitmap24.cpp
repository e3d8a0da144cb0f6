#include "bitmap/read_bitmap24.h"

#include <algorithm>
#include <array>
#include <limits>

#include "bitmap/bmp_layout.h"

namespace tintfold {
namespace {

pixel_load failed(read_failure why, std::string system_message = {}) {
    pixel_load load;
    load.failure = why;
    load.system_message = std::move(system_message);
    return load;
}

// The data ended early, or a read failed, after `got` bytes of the pixel block.
pixel_load failed_short(const byte_source& input, std::uint64_t got) {
    if (auto error = input.last_error()) return failed(read_failure::unreadable, std::move(error.message));
    return failed(got == 0 ? read_failure::eof : read_failure::unexpected_eof);
}

// Loads exactly `size` bytes, or says why not. A source whose length is known is
// checked before anything is allocated, so a header that announces gigabytes in a
// short file costs nothing; a pipe's block grows only as its bytes arrive.
pixel_load load_block(byte_source& input, std::uint64_t size) {
    if (const auto known = input.remaining(); known && *known < size) return failed_short(input, *known);
    if (size > std::numeric_limits<std::size_t>::max()) return failed(read_failure::out_of_memory);

    // A copy of its own, read once, rather than the file mapped where it lies: every
    // later stage then reads the same bytes, whatever another program does to the
    // file meanwhile (writes through a mapping of its own leave no trace in the file's
    // times), and a file cut short fails a read, not a page in the middle of a stage.
    const bool size_known = input.remaining().has_value();
    constexpr std::size_t first_piece = std::size_t{1} << 20;
    byte_block block =
        size_known ? byte_block::allocate_to_fill(static_cast<std::size_t>(size))
                   : byte_block::allocate(std::min<std::size_t>(static_cast<std::size_t>(size), first_piece));
    if (!block) return failed(read_failure::out_of_memory);

    std::size_t got = 0;
    while (true) {
        const std::size_t ask = block.size() - got;
        const std::size_t arrived = input.read(std::span(block.data() + got, ask));
        got += arrived;
        if (got == size) {
            pixel_load load;
            load.pixels = pixel_values(std::move(block));
            return load;
        }
        if (arrived < ask) return failed_short(input, got);
        const std::size_t grown =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{got} * 2));
        if (!block.resize(grown)) return failed(read_failure::out_of_memory);
    }
}

}  // namespace

bitmap_headers read_bitmap24_headers(byte_source& input) {
    bitmap_headers headers;
    // Short reads leave zeros behind, and the checks below then speak for them.
    std::array<std::uint8_t, bmp::file_header_bytes> file_header{};
    input.read(file_header);
    if (file_header[0] != 'B' || file_header[1] != 'M') {
        headers.failure = read_failure::not_a_bitmap;
        return headers;
    }

    std::array<std::uint8_t, bmp::info_header_bytes> info_header{};
    input.read(info_header);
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

pixel_load load_bitmap24_pixels(byte_source& input, const bitmap_headers& headers) {
    // Encoders with larger info headers (108 and 124 bytes are common) put the pixels
    // further on; the offset field says where.
    if (headers.pixel_offset > bmp::headers_bytes) {
        const std::uint64_t gap = headers.pixel_offset - bmp::headers_bytes;
        if (input.skip(gap) < gap) {
            if (auto error = input.last_error())
                return failed(read_failure::unreadable, std::move(error.message));
            return failed(read_failure::eof);
        }
    }
    const bitmap_geometry& geometry = headers.geometry;
    const std::uint64_t row_bytes = std::uint64_t{geometry.bits_per_pixel / 8} * geometry.width;
    return load_block(input, geometry.height * (row_bytes + geometry.row_padding_in));
}

}  // namespace tintfold
