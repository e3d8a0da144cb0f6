#include "tintfold/convert.h"

#include <new>
#include <optional>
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

std::string_view call_name(source_call call) {
    switch (call) {
        case source_call::status:
            return "fstat";
        case source_call::seek:
            return "lseek";
        case source_call::flags:
            return "fcntl";
        case source_call::read:
            break;
    }
    return "read";
}

// "read photo.bmp: Input/output error": the call, the input and the system's words.
void report_call_failure(console& out, std::string_view input_name, source_call call,
                         std::string_view system_message) {
    std::string why(call_name(call));
    why += ' ';
    why += input_name;
    why += ": ";
    why += system_message;
    report_line(out, "Error loading image", why);
}

// The lines for headers the reader refused, each thing wrong said once.
void report_refusal(console& out, std::string_view input_name, const bitmap_headers& headers) {
    if (headers.failure == read_failure::unreadable) {
        report_call_failure(out, input_name, headers.unreadable.call, headers.unreadable.system_message);
        return;
    }
    if (headers.failure == read_failure::not_a_bitmap) {
        report_line(out, "This file does not look like a bitmap image...");
        return;
    }
    const header_refusals& refused = headers.refusals;
    if (refused.resolution_not_positive) report_line(out, "Zero or negative resolution...");
    if (refused.resolution_too_large) report_line(out, "Resolution too large...");
    if (refused.not_24_bit) report_line(out, "Images should be 24bit colour.");
    if (refused.compressed) report_line(out, "Images should be uncompressed.");
    report_line(out, "Aborted conversion!");
}

void report_load_failure(console& out, std::string_view input_name, const pixel_load& load) {
    switch (load.failure) {
        case read_failure::eof:
            report_line(out, "Error loading image", "EOF");
            return;
        case read_failure::unexpected_eof:
            report_line(out, "Error loading image", "unexpected EOF");
            return;
        case read_failure::out_of_memory:
            report_line(out, "Error loading image", "out of memory");
            return;
        default:
            report_call_failure(out, input_name, load.unreadable.call, load.unreadable.system_message);
            return;
    }
}

// The census as the reader's listener: while every pixel so far has its position, the
// census can tell those pixels again, and the reader need not keep them. Made with the
// first piece, so that a block the source cannot hold is reported as such first.
struct census_reading final : row_listener {
    explicit census_reading(const bitmap_geometry& image) : geometry(image) {}
    bool rows_arrived(const std::uint8_t* rows, std::uint32_t count) override {
        if (!walk) walk.emplace(geometry);
        walk->count_rows(rows, count);
        return walk->positions_kept();
    }
    void restore_rows(std::uint8_t* into, std::uint32_t count) override { walk->restore_rows(into, count); }

    bitmap_geometry geometry;
    std::optional<census_walk> walk;
};

// The stages in their fixed order; ended_early when one of them ended the run early.
run_outcome run_stages(std::string_view input_name, byte_source& input, image_sink& output, console& out) {
    const bitmap_headers headers = read_bitmap24_headers(input);
    if (headers.failure != read_failure::none) {
        report_refusal(out, input_name, headers);
        return run_outcome::ended_early;
    }
    const bitmap_geometry& geometry = headers.geometry;
    report_line(out, "Resolution:", geometry.width, "x", geometry.height, "x", geometry.bits_per_pixel);
    if (geometry.row_padding_in > 0) report_line(out, "Padding:", geometry.row_padding_in);
    // The census counts each piece of the pixel block as it arrives.
    census_reading counting(geometry);
    pixel_load load = load_bitmap24_pixels(input, headers, &counting);
    if (load.failure != read_failure::none) {
        report_load_failure(out, input_name, load);
        return run_outcome::ended_early;
    }
    const pixel_values pixels = std::move(load.pixels);
    census counted = counting.walk->finish();
    report_line(out, "Unique Colours:", counted.colours.size());
    const palette chosen = select_palette(counted.colours);
    report_line(out, "Colours : ", chosen.count);
    // 3 x width is a multiple of 4 exactly when width is, so both paddings are zero together.
    if (geometry.row_padding_in > 0) report_line(out, "Padding:", row_padding(geometry.width));
    // With at most 256 colours the palette is the colour set, slot for position, and the
    // census has already written every pixel's slot. Only then may the reader have let
    // the pixels go.
    index_rows indices = counted.positions && chosen.count == counted.colours.size()
                             ? std::move(counted.positions)
                             : map_indices(geometry, pixels, chosen);
    if (!indices) {
        report_line(out, "Not enough memory for the converted image!");
        return run_outcome::ended_early;
    }
    // A file that another program cut short or rewrote while it was read may have
    // given a mix of two versions: the result would not be the conversion of any one
    // input, so it is not saved. Changes after the read do not reach the pixels.
    switch (input.changed_since_opened()) {
        case source_change::none:
            break;
        case source_change::cut_short:
            report_line(out, "Error loading image", "unexpected EOF");
            return run_outcome::ended_early;
        case source_change::rewritten:
            report_line(out, "Error loading image", "the file changed while it was read");
            return run_outcome::ended_early;
        case source_change::not_known:
            report_call_failure(out, input_name, input.failed_call(), input.last_error().message);
            return run_outcome::ended_early;
    }
    const std::string name = output_name(input_name);
    report_line(out, "Saving as ", name);
    // A failed save does not end the run: the time line follows.
    if (const save_failure failure = write_bitmap8(name, geometry, chosen, indices, output)) {
        std::string line = "Error saving file: ";
        line += failure.step;
        line += ' ';
        line += name;
        line += ": ";
        line += failure.error.message;
        line += '\n';
        out.print(line);
    }
    return run_outcome::finished;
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

run_outcome convert(std::string_view input_name, byte_source& input, image_sink& output, console& out,
                    std::chrono::steady_clock::time_point start) {
    report_line(out, "In:", input_name);
    run_outcome outcome = run_outcome::ended_early;
    try {
        outcome = run_stages(input_name, input, output, out);
    } catch (const std::bad_alloc&) {
        // The image-sized blocks are allocated without throwing; this catches the rest.
        out.print(out_of_memory_line);
    }
    if (outcome == run_outcome::finished) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        out.print("Finished in " +
                  format_elapsed(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
    }
    return outcome;
}

}  // namespace tintfold
