#pragma once

// The BMP subset this tool reads and writes. All multi-byte fields are little-endian.
//
//   file header (14 bytes)        info header (40 bytes, at file offset 14)
//    0  2  "BM"                     0  4  header size
//    2  4  file size                4  4  width  (signed)
//    6  4  reserved                 8  4  height (signed; negative = top-down)
//   10  4  pixel block offset      12  2  planes
//                                  14  2  bits per pixel
//                                  16  4  compression (0 = none)
//                                  20  4  image size
//                                  24  8  resolution
//                                  32  4  colours used
//                                  36  4  important colours
//
// A 24-bit pixel block holds rows of blue-green-red triples, each row padded with
// zero bytes to a multiple of 4, bottom row first, or top row first where the height
// is negative (its magnitude is the height). The output is always bottom-up, with a
// positive height, which every reader takes; every stage walks the rows bottom row
// first.

#include <cstddef>
#include <cstdint>

namespace tintfold::bmp {

inline constexpr std::size_t file_header_bytes = 14;
inline constexpr std::size_t info_header_bytes = 40;
inline constexpr std::size_t headers_bytes = file_header_bytes + info_header_bytes;
inline constexpr std::int32_t largest_side = 65535;

inline std::uint32_t get_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

inline std::uint32_t get_u16(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8;
}

inline std::int32_t get_i32(const std::uint8_t* at) { return static_cast<std::int32_t>(get_u32(at)); }

inline void put_u16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::uint8_t* at, std::uint32_t value) {
    put_u16(at, value);
    put_u16(at + 2, value >> 16);
}

}  // namespace tintfold::bmp
