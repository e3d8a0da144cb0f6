#include "colour/select_palette.h"

#include "colour/cover.h"

namespace tintfold {

palette_selection cover_colours(const colour_set& set) {
    palette_selection selection;
    for (;; ++selection.tolerance) {
        cover_slots slots;
        if (run_cover_pass(set.triples(), selection.tolerance, slots)) {
            for (std::size_t s = 0; s < slots.count; ++s) {
                selection.table.slots[s] =
                    my_pal{slots.channel[0][s], slots.channel[1][s], slots.channel[2][s], true};
            }
            selection.table.count = slots.count;
            return selection;
        }
    }
}

palette_table select_palette(const colour_set& set, console& out) {
    const palette_selection selection = cover_colours(set);
    report_line(out, "Colours : ", selection.table.count);
    return selection.table;
}

}  // namespace tintfold
