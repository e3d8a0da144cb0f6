#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tintfold {

// The image's size. Every byte count of a row, in and out, follows from it below; the
// reader's limits (1 to 65535 each) keep every product of them within 64 bits, and a
// row within 32.
struct bitmap_geometry {
    std::uint32_t width = 0;   // pixels, 1 to 65535 once accepted
    std::uint32_t height = 0;  // rows, 1 to 65535 once accepted
};

namespace detail {
// Zero bytes that follow a row of `row_bytes` bytes so that it fills a multiple of 4.
constexpr std::uint32_t padding_to_four(std::uint64_t row_bytes) {
    return static_cast<std::uint32_t>((4 - row_bytes % 4) % 4);
}
}  // namespace detail

// An input row: a blue-green-red triple a pixel, then zero padding.
constexpr std::size_t input_pixel_bytes(const bitmap_geometry& geometry) {
    return std::size_t{3} * geometry.width;
}
constexpr std::uint32_t input_padding(const bitmap_geometry& geometry) {
    return detail::padding_to_four(input_pixel_bytes(geometry));
}
constexpr std::size_t input_stride(const bitmap_geometry& geometry) {
    return input_pixel_bytes(geometry) + input_padding(geometry);
}

// An output row: a slot number a pixel, then zero padding. 3 x width is a multiple of
// 4 exactly when width is, so both rows are padded or neither is.
constexpr std::uint32_t output_padding(const bitmap_geometry& geometry) {
    return detail::padding_to_four(geometry.width);
}
constexpr std::size_t output_stride(const bitmap_geometry& geometry) {
    return std::size_t{geometry.width} + output_padding(geometry);
}

// Every row of the image, in and out.
constexpr std::uint64_t input_block_bytes(const bitmap_geometry& geometry) {
    return std::uint64_t{geometry.height} * input_stride(geometry);
}
constexpr std::uint64_t output_block_bytes(const bitmap_geometry& geometry) {
    return std::uint64_t{geometry.height} * output_stride(geometry);
}

// Writes the zero padding behind the slot numbers of the output row at `row`.
inline void zero_output_padding(const bitmap_geometry& geometry, std::uint8_t* row) {
    std::memset(row + geometry.width, 0, output_padding(geometry));
}

// The pixel block is read, and counted, in pieces of whole rows of about this many
// bytes (at least one row): a piece the census looks at while it is still in the cache.
constexpr std::uint64_t pixel_piece_bytes = std::uint64_t{256} << 10;

// Rows to a piece of the input block.
constexpr std::uint32_t rows_per_piece(const bitmap_geometry& geometry) {
    // The widest row the reader takes (65535 pixels, 196608 bytes) fits a piece.
    assert(geometry.width >= 1 && input_stride(geometry) <= pixel_piece_bytes);
    const std::uint64_t rows = pixel_piece_bytes / input_stride(geometry);
    return static_cast<std::uint32_t>(rows > geometry.height ? geometry.height : rows);
}

}  // namespace tintfold
