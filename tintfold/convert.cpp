#include "tintfold/convert.h"

#include <new>
#include <utility>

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

    census counted = census_colours(geometry, pixels);
    report_line(out, "Unique Colours:", counted.colours.size());
    const palette chosen = select_palette(counted.colours).table;
    report_line(out, "Colours : ", chosen.count);
    // 3 x width is a multiple of 4 exactly when width is, so both paddings are zero together.
    if (geometry.row_padding_in > 0) report_line(out, "Padding:", row_padding(geometry.width));
    // With at most 256 colours the palette is the colour set, slot for position, and the
    // census has already written every pixel's slot.
    index_rows indices = counted.positions && chosen.count == counted.colours.size()
                             ? std::move(counted.positions)
                             : map_indices(geometry, pixels, chosen);
    if (!indices) {
        report_line(out, "Not enough memory for the converted image!");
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
    write_bitmap8(input_name, geometry, chosen, indices, output, out);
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
