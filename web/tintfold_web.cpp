// The browser page's entry into the converter: one conversion of a file the user
// dropped on the page, run by the page's worker (web/worker.js). The same library
// call as the command line, with the report kept as text, what it says kept as data
// (doc/web.md), and the image handed straight to the worker, which keeps it as a Blob
// for the page.
//
// The input is read from the browser's File object a piece at a time, as the reader
// asks for it, rather than copied whole into WebAssembly's memory first: memory then
// holds at most one copy of the pixels, as it does for the tool (none for an image of
// at most 256 colours, whose pieces are read one over the other), and a header that
// announces more than the file holds is refused before anything is allocated.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/bmp_layout.h"
#include "bitmap/byte_source.h"
#include "bitmap/image_sink.h"
#include "common/bitmap_geometry.h"
#include "common/console.h"
#include "tintfold/convert.h"
#include "tintfold/report.h"

namespace {

// Copies `length` bytes of the page's file, from `position` on, to `into` and returns
// how many arrived. When the browser cannot read the file (it was changed or removed
// since it was picked) fewer arrive and the browser's reason is written to `reason`,
// at most `reason_size` bytes with the terminating zero. Set up by the worker.
EM_JS(double, read_page_file,
      (double position, std::uint8_t* into, double length, char* reason, int reason_size),
      { return Module.readPageFile(position, into >>> 0, length, reason >>> 0, reason_size); });

class page_file_source final : public tintfold::byte_source {
  public:
    explicit page_file_source(std::uint64_t size) : size_(size) {}

    std::size_t read(std::span<std::uint8_t> into) override {
        if (error_) return 0;
        const std::uint64_t ask = std::min<std::uint64_t>(into.size(), size_ - position_);
        char reason[256] = {};
        const auto got = static_cast<std::uint64_t>(read_page_file(
            static_cast<double>(position_), into.data(), static_cast<double>(ask), reason, sizeof reason));
        if (reason[0] != '\0') error_ = {tintfold::platform::os_error::failure::other, reason};
        position_ += got;
        return static_cast<std::size_t>(got);
    }

    std::uint64_t skip(std::uint64_t count) override {
        const std::uint64_t step = std::min(count, size_ - position_);
        position_ += step;
        return step;
    }

    std::optional<std::uint64_t> remaining() const override { return size_ - position_; }
    tintfold::platform::os_error last_error() const override { return error_; }

  private:
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    tintfold::platform::os_error error_;
};

// Hands the image's parts (pairs of address and length in `pieces`) to the worker,
// which copies them into a Blob under `name`: the image is never copied whole inside
// WebAssembly's memory, so the largest image the page converts needs four bytes a
// pixel there, not five. Returns false when the browser could not take it.
EM_JS(int, hand_over_image, (const char* name, const std::uint32_t* pieces, int count),
      { return Module.takeImage(UTF8ToString(name >>> 0), pieces >>> 0, count); });

// Hands the worker the pixel count of each of the image's `count` slots, for the page's
// swatches.
EM_JS(void, hand_over_counts, (const std::uint32_t* counts, int count),
      { Module.takeCounts(counts >>> 0, count); });

using slot_tables = std::array<std::array<std::uint32_t, 256>, 4>;

// Adds the slots of one row to `tables`: four tables, so that a run of one slot does
// not wait on its own increments. A function of its own, called once a row: the
// browser compiles a function first for a quick start and its optimised code serves
// only the calls made once that is ready, so a loop over the whole image in one call
// would run the first code to its end (three times as long on a photograph).
void count_row(const std::uint8_t* row, std::uint32_t width, slot_tables& tables) {
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        ++tables[0][row[x]];
        ++tables[1][row[x + 1]];
        ++tables[2][row[x + 2]];
        ++tables[3][row[x + 3]];
    }
    for (; x < width; ++x) ++tables[0][row[x]];
}
// Called through a pointer the optimisers cannot see through, which would otherwise
// fold the function into its one caller's loop.
void (*const volatile count_row_call)(const std::uint8_t*, std::uint32_t, slot_tables&) = count_row;

// The pixels of each slot in `rows`, the 8-bit image's padded rows; counted here
// rather than in the worker's JavaScript, which took over twice as long. No count
// overflows: an image has fewer than 2^32 pixels.
std::array<std::uint32_t, 256> slot_counts(const tintfold::bitmap_geometry& geometry,
                                           std::span<const std::uint8_t> rows) {
    slot_tables tables{};
    const std::size_t stride = tintfold::output_stride(geometry);
    for (std::uint32_t y = 0; y < geometry.height; ++y)
        count_row_call(rows.data() + y * stride, geometry.width, tables);
    for (std::size_t slot = 0; slot < 256; ++slot)
        tables[0][slot] += tables[1][slot] + tables[2][slot] + tables[3][slot];
    return tables[0];
}

class page_sink final : public tintfold::image_sink {
  public:
    tintfold::save_failure save(const std::string& name, tintfold::image_parts parts) override {
        std::vector<std::uint32_t> pieces;
        for (const auto part : parts) {
            pieces.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(part.data())));
            pieces.push_back(static_cast<std::uint32_t>(part.size()));
        }
        // A Blob the browser cannot make is memory it does not have, and is reported
        // as any other allocation that fails.
        if (!hand_over_image(name.c_str(), pieces.data(), static_cast<int>(parts.size())))
            throw std::bad_alloc();
        // Counted once the Blob is made, while the browser moves its bytes to its own
        // process. The headers come first and the rows last (write_bitmap8).
        const std::uint8_t* head = parts.front().data();
        const std::uint8_t* info = head + tintfold::bmp::file_header_bytes;
        const tintfold::bitmap_geometry geometry{tintfold::bmp::get_u32(info + 4),
                                                 tintfold::bmp::get_u32(info + 8)};
        const auto slots =
            static_cast<int>((tintfold::bmp::get_u32(head + 10) - tintfold::bmp::headers_bytes) / 4);
        hand_over_counts(slot_counts(geometry, parts.back()).data(), slots);
        return {};
    }
};

// The name the page knows each reason by.
std::string_view name_of(tintfold::failure_reason reason) {
    using tintfold::failure_reason;
    switch (reason) {
        case failure_reason::not_a_bitmap:
            return "not_a_bitmap";
        case failure_reason::zero_size:
            return "zero_size";
        case failure_reason::too_large:
            return "too_large";
        case failure_reason::not_24_bit:
            return "not_24_bit";
        case failure_reason::compressed:
            return "compressed";
        case failure_reason::no_pixels:
            return "no_pixels";
        case failure_reason::cut_short:
            return "cut_short";
        case failure_reason::read_error:
            return "read_error";
        case failure_reason::changed:
            return "changed";
        case failure_reason::out_of_memory:
            return "out_of_memory";
        case failure_reason::save_failed:
            break;
    }
    return "save_failed";
}

std::string_view name_of(tintfold::run_outcome outcome) {
    switch (outcome) {
        case tintfold::run_outcome::converted:
            return "converted";
        case tintfold::run_outcome::refused:
            return "refused";
        case tintfold::run_outcome::failed:
            break;
    }
    return "failed";
}

template <typename number>
std::string json_number(const std::optional<number>& value) {
    return value ? std::to_string(*value) : "null";
}

// The facts as the JSON object the worker hands on: every name and number is the
// tool's own, so nothing needs escaping.
std::string json_of(const tintfold::conversion_facts& facts) {
    std::string json = "{\"outcome\":\"";
    json += name_of(facts.outcome);
    json += "\",\"reasons\":[";
    for (std::size_t i = 0; i < facts.reason_count; ++i) {
        json += i == 0 ? "\"" : ",\"";
        json += name_of(facts.reasons[i]);
        json += '"';
    }
    json += "],\"width\":" + json_number(facts.width);
    json += ",\"height\":" + json_number(facts.height);
    json += ",\"bitsPerPixel\":" + json_number(facts.bits_per_pixel);
    json += ",\"coloursFound\":" + json_number(facts.colours_found);
    json += ",\"paletteSize\":" + json_number(facts.palette_size);
    return json + "}";
}

// What the last conversion left for the page to collect.
std::string report;
std::string facts;
page_sink output;

}  // namespace

extern "C" {

// Converts the page's file, `size` bytes under the name `name` (UTF-8), as
// `tintfold NAME` would: the same lines, from the banner to the time line, and the
// same bytes under the same output name, handed to the worker's takeImage. Returns 1
// when the run made an image, 0 when it ended without one.
EMSCRIPTEN_KEEPALIVE int tintfold_convert(const char* name, double size) {
    report.clear();
    facts.clear();
    tintfold::console out = tintfold::console::into(report);
    tintfold::report::opening(out);
    const auto start = std::chrono::steady_clock::now();
    page_file_source input(static_cast<std::uint64_t>(size));
    // Only a run that reached the time line has an image to offer: the sink either
    // handed it over or threw, which ends the run early.
    const tintfold::conversion_facts found = tintfold::convert(name, input, output, out, start);
    try {
        facts = json_of(found);
    } catch (const std::bad_alloc&) {
        // The worker then goes by the report alone.
    }
    return found.outcome == tintfold::run_outcome::converted ? 1 : 0;
}

// The last conversion's lines (UTF-8); valid until the next conversion.
EMSCRIPTEN_KEEPALIVE const char* tintfold_report() { return report.c_str(); }

// What the last conversion's lines say, as a JSON object (doc/web.md); empty when
// there was no memory left to write it. Valid until the next conversion.
EMSCRIPTEN_KEEPALIVE const char* tintfold_facts() { return facts.c_str(); }

}  // extern "C"
