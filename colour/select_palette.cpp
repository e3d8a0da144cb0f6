/*
 * Reruns run_cover_pass with one shared index, reset before each try to the next tolerance from 0,
 * until it succeeds.
 */
#include "colour/select_palette.h"

#include "colour/cover.h"

namespace tintfold {

palette select_palette(const colour_set& set) {
    palette chosen;
    cover_index index(set.size());
    for (int tolerance = 0;; ++tolerance) {
        index.reset(tolerance);
        if (run_cover_pass(set.triples(), index, chosen)) return chosen;
    }
}

}  // namespace tintfold
