#include "tintfold/driver.h"

#include <new>

#include "bitmap/byte_source.h"
#include "bitmap/read_bitmap24.h"
#include "bitmap/write_bitmap8.h"
#include "colour/census.h"
#include "colour/map_indices.h"
#include "colour/select_palette.h"
#include "common/closing_list.h"
#include "common/platform.h"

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

// Runs the stages in their fixed order; end_run when one of them ended the run early.
stage_outcome convert(const std::string& input_name, platform::file_handle input_file, closing_list& files,
                      console& out) {
    file_source input(input_file);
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
    write_bitmap8(input_name, geometry, palette, indices, files, out);
    return stage_outcome::continue_run;
}

}  // namespace

std::string choose_input_name(std::span<const std::string_view> arguments) {
    std::string chosen;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].empty() && arguments[i].front() != '-') chosen = arguments[i];
    }
    return chosen;
}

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

void run_tintfold(std::span<const std::string_view> arguments, console& out) {
    out.print(banner);
    out.print("\n");
    out.print(std::string(57, '-') + "\n");
    if (arguments.size() < 2) {
        report_line(out, "Converts 24bit bitmap to a palette optimised 8bit bitmap.");
        report_line(out, "Usage: tintfold myfile.bmp");
        return;
    }

    const std::string input_name = choose_input_name(arguments);
    const auto start = std::chrono::steady_clock::now();
    platform::file_handle input_file;
    if (platform::open_input(input_name, input_file)) {
        report_line(out, "There was a problem opening the file!");
        return;
    }
    closing_list files;
    files.add(input_file);
    report_line(out, "In:", input_name);

    stage_outcome outcome = stage_outcome::end_run;
    try {
        outcome = convert(input_name, input_file, files, out);
    } catch (const std::bad_alloc&) {
        // The image-sized blocks are allocated without throwing; this catches the rest.
        report_line(out, "Not enough memory for the conversion!");
    }
    if (outcome == stage_outcome::continue_run) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        out.print("Finished in " +
                  format_elapsed(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
    }
}

}  // namespace tintfold
