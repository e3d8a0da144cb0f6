#pragma once

// The palette selection as its description reads: a cover pass at tolerance 0, 1, 2…
// until one needs no more than 256 slots; and the pass itself as it reads, each colour
// tried against every filled slot in slot order.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "colour/cover.h"
#include "common/palette.h"

namespace tintfold::testing {

struct growing_tolerance_selection {
    palette table;
    int tolerance = 0;  // of the first pass that succeeded
};

// False when a 257th slot would be needed; `slots` then holds the first 256.
inline bool cover_literally(std::span<const std::uint8_t> triples, int tolerance, palette& slots) {
    slots = palette{};
    for (std::size_t i = 0; i + 3 <= triples.size(); i += 3) {
        bool covered = false;
        for (std::size_t s = 0; s < slots.count && !covered; ++s) {
            const palette_colour& slot = slots.slots[s];
            covered = std::abs(slot.blue - triples[i]) <= tolerance &&
                      std::abs(slot.green - triples[i + 1]) <= tolerance &&
                      std::abs(slot.red - triples[i + 2]) <= tolerance;
        }
        if (covered) continue;
        if (slots.count == palette::max_slots) return false;
        slots.slots[slots.count++] = {triples[i], triples[i + 1], triples[i + 2]};
    }
    return true;
}

// The growing tolerance with the literal pass: slow, for sets of up to a few hundred
// thousand colours.
inline growing_tolerance_selection select_literally(std::span<const std::uint8_t> triples) {
    growing_tolerance_selection selection;
    while (!cover_literally(triples, selection.tolerance, selection.table)) ++selection.tolerance;
    return selection;
}

inline growing_tolerance_selection select_by_growing_tolerance(std::span<const std::uint8_t> triples) {
    growing_tolerance_selection selection;
    while (!run_cover_pass(triples, selection.tolerance, selection.table)) ++selection.tolerance;
    return selection;
}

}  // namespace tintfold::testing
