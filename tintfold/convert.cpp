#include "tintfold/convert.h"

#include <new>

#include "bitmap/read_bitmap24.h"
#include "bitmap/write_bitmap8.h"
#include "colour/census.h"
#include "colour/map_indices.h"
#include "colour/select_palette.h"

namespace tintfold {
namespace {

// `units` digits of `count` go behind the decimal point; trailing zeros are dropped.
std::string with_decimals(std::uint64_t count, int units) {
    std::uint64_t scale = 1;
    for (int i = 0; i < units; ++i) scale *= 10;
    std::string text = std::to_string(count / scale);
    std::string fraction = std::to_string(count % scale);
    fraction.insert(0, static_cast<std::size_t>(units) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += '.' + fraction;
    return text;
}

// The stages in their fixed order; end_run when one of them ended the run early.
stage_outcome run_stages(std::string_view input_name, byte_source& input, image_sink& output, console& out) {
    bitmap_geometry geometry;
    pixel_values pixels;
    if (read_bitmap24(input, input_name, out, geometry, pixels) == stage_outcome::end_run) {
        return stage_outcome::end_run;
    }

    const colour_set colours = census_colours(geometry, pixels, out);
    const palette_table palette = select_palette(colours, out);
    index_rows indices;
    if (map_indices(geometry, pixels, palette, out, indices) == stage_outcome::end_run) {
        return stage_outcome::end_run;
    }
    // The mapping has read the pixels for the last time. A mapped file that another
    // program cut short inside its last page reads as zeros there, one rewritten
    // meanwhile as a mix of both versions, and neither faults: the result would not
    // be the conversion of any one input, so it is not saved.
    switch (input.changed_since_opened()) {
        case source_change::none:
            break;
        case source_change::cut_short:
            report_line(out, "Error loading image", "unexpected EOF");
            return stage_outcome::end_run;
        case source_change::rewritten:
            report_line(out, "Error loading image", "the file changed while it was read");
            return stage_outcome::end_run;
    }
    const std::string name = output_name(input_name);
    report_line(out, "Saving as ", name);
    // A failed save does not end the run: the time line follows.
    if (const save_failure failure = write_bitmap8(name, geometry, palette, indices, output)) {
        std::string line = "Error saving file: ";
        line += failure.step;
        line += ' ';
        line += name;
        line += ": ";
        line += failure.error.message;
        line += '\n';
        out.print(line);
    }
    return stage_outcome::continue_run;
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds duration) {
    const std::int64_t d = duration.count();
    if (d == 0) return "0s";
    const std::uint64_t n = d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
    std::string text = d < 0 ? "-" : "";
    if (n < 1'000) return text + std::to_string(n) + "ns";
    if (n < 1'000'000) return text + with_decimals(n, 3) + "\u00b5s";
    if (n < 1'000'000'000) return text + with_decimals(n, 6) + "ms";
    const std::uint64_t minutes = n / 60'000'000'000;
    const std::uint64_t hours = minutes / 60;
    if (hours > 0) text += std::to_string(hours) + "h";
    if (minutes > 0) text += std::to_string(minutes % 60) + "m";
    return text + with_decimals(n % 60'000'000'000, 9) + "s";
}

stage_outcome convert(std::string_view input_name, byte_source& input, image_sink& output, console& out,
                      std::chrono::steady_clock::time_point start) {
    report_line(out, "In:", input_name);
    stage_outcome outcome = stage_outcome::end_run;
    try {
        outcome = run_stages(input_name, input, output, out);
    } catch (const std::bad_alloc&) {
        // The image-sized blocks are allocated without throwing; this catches the rest.
        out.print(out_of_memory_line);
    }
    if (outcome == stage_outcome::continue_run) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        out.print("Finished in " +
                  format_elapsed(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
    }
    return outcome;
}

}  // namespace tintfold
