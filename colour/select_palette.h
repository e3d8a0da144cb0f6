#pragma once

#include "colour/colour_set.h"
#include "common/palette.h"

namespace tintfold {

// Covers the colours greedily: a pass walks the set in order and gives a colour a
// new slot unless an earlier slot lies within the tolerance on every channel. A pass
// that needs a 257th slot starts again with the tolerance one higher. The tolerance
// never passes 42: slots that differ pairwise by more than 42 on some channel number
// at most 6^3 = 216. With at most 256 colours the first pass keeps them all, slot i
// holding the set's colour i.
palette select_palette(const colour_set& set);

}  // namespace tintfold
