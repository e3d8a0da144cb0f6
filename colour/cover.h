#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/palette.h"

namespace tintfold {

// One pass at `tolerance`: walks the colours (`triples`, three bytes each, in walk
// order) and gives every colour that no filled slot covers a slot of `chosen`, which
// the pass empties first. Returns false as soon as a 257th slot would be needed. Runs
// on the best CPU target Highway offers here.
bool run_cover_pass(std::span<const std::uint8_t> triples, int tolerance, palette& chosen);

}  // namespace tintfold
