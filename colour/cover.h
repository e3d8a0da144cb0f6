#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "colour/cover_index.h"
#include "common/palette.h"

namespace tintfold {

// One pass at `tolerance`: walks the colours (`triples`, three bytes each, in walk
// order) and gives every colour that no filled slot covers a slot of `chosen`, which
// the pass empties first. Returns false as soon as a 257th slot would be needed. Runs
// on the best CPU target Highway offers here.
bool run_cover_pass(std::span<const std::uint8_t> triples, int tolerance, palette& chosen);

// The same with `index`, reset for the pass's tolerance, which passes one after another
// reuse.
bool run_cover_pass(std::span<const std::uint8_t> triples, cover_index& index, palette& chosen);

}  // namespace tintfold
