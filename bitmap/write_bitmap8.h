#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "colour/palette_table.h"
#include "common/bitmap_geometry.h"
#include "common/byte_block.h"
#include "common/closing_list.h"
#include "common/console.h"

namespace tintfold {

// The input name with its last four bytes replaced by "_8.bmp"; a name shorter than
// four bytes keeps all of them. Any directory part stays, so the output lands beside
// the input, and the output name never equals the input name.
std::string output_name(std::string_view input_name);

// Headers and palette block of the 8-bit output, everything that precedes the index
// rows. The file-size and colours-used fields hold the real values: decoders such as
// ffmpeg and bmptopnm refuse zeros there, and a colours-used of 0 announces 256
// palette entries that are not in the file.
std::vector<std::uint8_t> bitmap8_head(const bitmap_geometry& geometry, const palette_table& table);

// Creates the output beside the input and writes it. Never ends the run: a failure
// is reported ("Error saving file: ..."), the incomplete file is removed, and the
// run goes on. The output is closed here, not at the end of the run, so that a
// failed close is reported and its file removed like a failed write.
void write_bitmap8(std::string_view input_name, const bitmap_geometry& geometry, const palette_table& table,
                   const index_rows& indices, closing_list& files, console& out);

}  // namespace tintfold
