#pragma once

#include <string_view>

#include "bitmap/byte_source.h"
#include "common/bitmap_geometry.h"
#include "common/byte_block.h"
#include "common/console.h"
#include "common/stage_outcome.h"

namespace tintfold {

// Checks the headers of `input` (positioned at its start), reports the resolution
// and row padding, and loads the whole pixel block. On end_run the lines saying why
// have been printed and `geometry` and `pixels` are to be ignored; the caller keeps
// the source and closes it. `input_name` only appears in read-failure messages.
stage_outcome read_bitmap24(byte_source& input, std::string_view input_name, console& out,
                            bitmap_geometry& geometry, pixel_values& pixels);

}  // namespace tintfold
