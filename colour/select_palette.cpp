/*
 * Runs cover passes at tolerance 0, 1, 2 and so on, returning the first that succeeds.
 */
#include "colour/select_palette.h"

#include "colour/cover.h"

namespace tintfold {

palette_selection select_palette(const colour_set& set) {
    palette_selection selection;
    while (!run_cover_pass(set.triples(), selection.tolerance, selection.table)) ++selection.tolerance;
    return selection;
}

}  // namespace tintfold
