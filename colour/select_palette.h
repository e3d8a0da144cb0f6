#pragma once

#include "colour/colour_set.h"
#include "colour/palette_table.h"
#include "common/console.h"

namespace tintfold {

// The palette and the tolerance of the pass that chose it.
struct palette_selection {
    palette_table table;
    int tolerance = 0;
};

// Covers the colours greedily: a pass walks the set in order and gives a colour a
// new slot unless an earlier slot lies within the tolerance on every channel. A pass
// that needs a 257th slot starts again with the tolerance one higher. The tolerance
// never passes 42: slots that differ pairwise by more than 42 on some channel number
// at most 6^3 = 216.
palette_selection cover_colours(const colour_set& set);

// cover_colours' palette, having printed "Colours : " with the number of slots.
palette_table select_palette(const colour_set& set, console& out);

}  // namespace tintfold
