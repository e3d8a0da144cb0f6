#pragma once

// The palette selection as its description reads: a cover pass at tolerance 0, 1, 2…
// until one needs no more than 256 slots.

#include <cstdint>
#include <span>

#include "colour/cover.h"
#include "common/palette.h"

namespace tintfold::testing {

struct growing_tolerance_selection {
    palette table;
    int tolerance = 0;  // of the first pass that succeeded
};

inline growing_tolerance_selection select_by_growing_tolerance(std::span<const std::uint8_t> triples) {
    growing_tolerance_selection selection;
    while (!run_cover_pass(triples, selection.tolerance, selection.table)) ++selection.tolerance;
    return selection;
}

}  // namespace tintfold::testing
