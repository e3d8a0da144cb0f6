#include "tintfold/convert.h"

#include <new>
#include <utility>

#include "bitmap/read_bitmap24.h"
#include "bitmap/write_bitmap8.h"
#include "colour/census.h"
#include "colour/map_indices.h"
#include "colour/select_palette.h"
#include "tintfold/report.h"

namespace tintfold {
namespace {

failure_reason reason_of(read_failure failure) {
    switch (failure) {
        case read_failure::eof:
            return failure_reason::no_pixels;
        case read_failure::unexpected_eof:
            return failure_reason::cut_short;
        case read_failure::out_of_memory:
            return failure_reason::out_of_memory;
        default:
            return failure_reason::read_error;
    }
}

void note_refusal(conversion_facts& facts, const bitmap_headers& headers) {
    if (headers.failure == read_failure::unreadable) {
        facts.add(failure_reason::read_error);
        return;
    }
    facts.outcome = run_outcome::refused;
    if (headers.failure == read_failure::not_a_bitmap) {
        facts.add(failure_reason::not_a_bitmap);
        return;
    }
    facts.bits_per_pixel = headers.bits_per_pixel;
    const header_refusals& refused = headers.refusals;
    if (refused.resolution_not_positive) facts.add(failure_reason::zero_size);
    if (refused.resolution_too_large) facts.add(failure_reason::too_large);
    if (refused.not_24_bit) facts.add(failure_reason::not_24_bit);
    if (refused.compressed) facts.add(failure_reason::compressed);
}

// The stages in their fixed order, each line said as its stage ends, and the time
// line once the run reached the save; `facts` gathers what the lines say.
void run_stages(std::string_view input_name, byte_source& input, image_sink& output, console& out,
                std::chrono::steady_clock::time_point start, conversion_facts& facts) {
    const bitmap_headers headers = read_bitmap24_headers(input);
    if (headers.failure != read_failure::none) {
        report::headers_failed(out, input_name, headers);
        note_refusal(facts, headers);
        return;
    }
    const bitmap_geometry& geometry = headers.geometry;
    report::resolution(out, geometry.width, geometry.height, headers.bits_per_pixel);
    facts.width = geometry.width;
    facts.height = geometry.height;
    facts.bits_per_pixel = headers.bits_per_pixel;
    report::padding(out, input_padding(geometry));
    // The census counts each piece of the pixel block as it arrives.
    colour_census counting(geometry);
    pixel_load load = load_bitmap24_pixels(input, headers, &counting);
    if (load.failure != read_failure::none) {
        report::load_failed(out, input_name, load);
        facts.add(reason_of(load.failure));
        return;
    }
    // Before the census's result, which it outlives: the colours may be its pixels.
    const pixel_values pixels = std::move(load.pixels);
    census counted = counting.finish();
    report::colours_found(out, counted.colours.size());
    facts.colours_found = counted.colours.size();
    const palette chosen = select_palette(counted.colours);
    report::palette_size(out, chosen.count);
    facts.palette_size = chosen.count;
    report::padding(out, output_padding(geometry));
    // With at most 256 colours the palette is the colour set, slot for position, and the
    // census has already written every pixel's slot. Only then may the reader have let
    // the pixels go.
    const bool slots_written = counted.positions && chosen.count == counted.colours.size();
    // The colours are done with: the mapping's blocks take their pages back rather than
    // fresh ones (an image of every colour holds 48 MiB of them).
    counted.colours = colour_set();
    index_rows indices = slots_written ? std::move(counted.positions) : map_indices(geometry, pixels, chosen);
    if (!indices) {
        report::no_room_for_indices(out);
        facts.add(failure_reason::out_of_memory);
        return;
    }
    // A file that another program cut short or rewrote while it was read may have
    // given a mix of two versions: the result would not be the conversion of any one
    // input, so it is not saved. Changes after the read do not reach the pixels.
    switch (input.changed_since_opened()) {
        case source_change::none:
            break;
        case source_change::cut_short:
            report::cut_short_while_read(out);
            facts.add(failure_reason::cut_short);
            return;
        case source_change::rewritten:
            report::rewritten_while_read(out);
            facts.add(failure_reason::changed);
            return;
        case source_change::not_known:
            report::call_failed(out, input_name, {input.failed_call(), input.last_error().message});
            facts.add(failure_reason::read_error);
            return;
    }
    const std::string name = output_name(input_name);
    report::saving_as(out, name);
    // A failed save does not end the run: the time line follows.
    if (const save_failure failure = write_bitmap8(name, geometry, chosen, indices, output)) {
        report::save_failed(out, name, failure);
        facts.add(failure_reason::save_failed);
    } else {
        facts.outcome = run_outcome::converted;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    report::finished(out, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
}

}  // namespace

conversion_facts convert(std::string_view input_name, byte_source& input, image_sink& output, console& out,
                         std::chrono::steady_clock::time_point start) {
    report::input_name(out, input_name);
    conversion_facts facts;
    try {
        run_stages(input_name, input, output, out, start, facts);
    } catch (const std::bad_alloc&) {
        // The image-sized blocks are allocated without throwing; this catches the rest.
        report::out_of_memory(out);
        facts.outcome = run_outcome::failed;
        facts.add(failure_reason::out_of_memory);
    }
    return facts;
}

}  // namespace tintfold
