#pragma once

#include <cstdint>

namespace tintfold {

struct bitmap_geometry {
    std::uint32_t width = 0;           // pixels, 1 to 65535 once accepted
    std::uint32_t height = 0;          // rows, 1 to 65535 once accepted
    std::uint32_t bits_per_pixel = 0;  // 24 once accepted
    std::uint32_t row_padding_in = 0;  // zero bytes after each stored input row
};

// The pixel block is read, and counted, in pieces of whole rows of about this many
// bytes (at least one row): a piece the census looks at while it is still in the cache.
constexpr std::uint64_t pixel_piece_bytes = std::uint64_t{256} << 10;

// Rows to a piece, for rows of `stride` bytes in a block of `height` rows.
constexpr std::uint32_t rows_per_piece(std::uint64_t stride, std::uint32_t height) {
    const std::uint64_t rows = stride == 0 ? height : pixel_piece_bytes / stride;
    return static_cast<std::uint32_t>(rows < 1 ? 1 : rows > height ? height : rows);
}

// Zero bytes that follow a row of `row_bytes` bytes so that it fills a multiple of 4.
constexpr std::uint32_t row_padding(std::uint64_t row_bytes) {
    return static_cast<std::uint32_t>((4 - row_bytes % 4) % 4);
}

}  // namespace tintfold
