#include "colour/select_palette.h"

#include "colour/cover.h"

namespace tintfold {

palette select_palette(const colour_set& set) {
    palette chosen;
    for (int tolerance = 0; !run_cover_pass(set.triples(), tolerance, chosen); ++tolerance) {
    }
    return chosen;
}

}  // namespace tintfold
