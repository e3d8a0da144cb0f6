#pragma once

// The mapping as its description reads: every pixel searched slot by slot, in slot
// order, the carry in plain integers. What the kernels must match byte for byte on
// every target.

#include "colour/map_indices.h"
#include "common/palette.h"

namespace tintfold::testing {

void map_rows_literally(const palette& table, const row_span& rows);

}  // namespace tintfold::testing
