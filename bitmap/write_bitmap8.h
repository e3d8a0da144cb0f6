#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/image_sink.h"
#include "common/bitmap_geometry.h"
#include "common/byte_block.h"
#include "common/palette.h"

namespace tintfold {

// The input name with its last four bytes replaced by "_8.bmp". When the name's last
// component (after the last folder separator) is shorter than four bytes, "_8.bmp" is
// appended to the whole name instead, so that the cut never reaches into the folder
// part: the output always lands beside the input, and never has the input's name.
// The same goes when the cut would fall inside a UTF-8 character ("a日本"), so that
// no half character is left to stand for two different names.
std::string output_name(std::string_view input_name);

// Headers and palette block of the 8-bit output, everything that precedes the index
// rows. The file-size and colours-used fields hold the real values: decoders such as
// ffmpeg and bmptopnm refuse zeros there, and a colours-used of 0 announces 256
// palette entries that are not in the file.
std::vector<std::uint8_t> bitmap8_head(const bitmap_geometry& geometry, const palette& table);

// Hands the whole image to `output` as `name` (see output_name); what failed, where
// the save did.
[[nodiscard]] save_failure write_bitmap8(const std::string& name, const bitmap_geometry& geometry,
                                         const palette& table, const index_rows& indices, image_sink& output);

}  // namespace tintfold
