#pragma once

#include <cstdint>

namespace tintfold {

struct bitmap_geometry {
    std::uint32_t width = 0;           // pixels, 1 to 65535 once accepted
    std::uint32_t height = 0;          // rows, 1 to 65535 once accepted
    std::uint32_t bits_per_pixel = 0;  // 24 once accepted
    std::uint32_t row_padding_in = 0;  // zero bytes after each stored input row
};

// Zero bytes that follow a row of `row_bytes` bytes so that it fills a multiple of 4.
constexpr std::uint32_t row_padding(std::uint64_t row_bytes) {
    return static_cast<std::uint32_t>((4 - row_bytes % 4) % 4);
}

}  // namespace tintfold
