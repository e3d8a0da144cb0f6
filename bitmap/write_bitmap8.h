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

// The input name with its last four bytes replaced by "_8.bmp". When the name's last
// component (after the last folder separator) is shorter than four bytes, "_8.bmp" is
// appended to the whole name instead, so that the cut never reaches into the folder
// part: the output always lands beside the input, and never has the input's name.
std::string output_name(std::string_view input_name);

// Headers and palette block of the 8-bit output, everything that precedes the index
// rows. The file-size and colours-used fields hold the real values: decoders such as
// ffmpeg and bmptopnm refuse zeros there, and a colours-used of 0 announces 256
// palette entries that are not in the file.
std::vector<std::uint8_t> bitmap8_head(const bitmap_geometry& geometry, const palette_table& table);

// Writes the output beside the input. Never ends the run: a failure is reported
// ("Error saving file: open|write|close NAME: reason") and the run goes on.
//
// A regular file of the output's name is never left half-written: the image goes to
// a new temporary file in the same folder, which then takes the output's name in one
// rename, so that until then an older output stays as it was, and a link of that name
// is replaced while what it points to is not touched. A failure, or an interruption
// by the user, removes the temporary file. Only where the folder takes no new file is
// an existing output written in place, and removed if that fails. Anything else of
// that name (a FIFO, a device) is written directly.
void write_bitmap8(std::string_view input_name, const bitmap_geometry& geometry, const palette_table& table,
                   const index_rows& indices, closing_list& files, console& out);

}  // namespace tintfold
