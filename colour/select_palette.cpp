#include "colour/select_palette.h"

#include "colour/cover.h"

namespace tintfold {

palette_table select_palette(const colour_set& set, console& out) {
    palette_table table;
    for (int tolerance = 0;; ++tolerance) {
        cover_slots slots;
        if (run_cover_pass(set.triples(), tolerance, slots)) {
            for (std::size_t s = 0; s < slots.count; ++s) {
                table.slots[s] = my_pal{slots.channel[0][s], slots.channel[1][s], slots.channel[2][s], true};
            }
            table.count = slots.count;
            break;
        }
    }
    report_line(out, "Colours : ", table.count);
    return table;
}

}  // namespace tintfold
