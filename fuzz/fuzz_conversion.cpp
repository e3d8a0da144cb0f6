// libFuzzer entry point: one whole conversion per input, through the same call the
// tool makes, from the file's bytes to the output file's bytes, all in memory. Beyond
// the sanitizers' own findings it checks what must hold for every input, from what a
// user sees (the printed lines and the output file) against plain reference
// computations written from the tool's documented rules rather than from its code,
// so that a faster kernel that drifts from them is caught too.
//
// A violated rule prints what went wrong on standard error and aborts, which
// libFuzzer records as a crash and saves the input that caused it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "bitmap/bmp_layout.h"
#include "bitmap/byte_source.h"
#include "bitmap/image_sink.h"
#include "common/console.h"
#include "tintfold/convert.h"

namespace tintfold {
namespace {

[[noreturn]] void violated(const char* rule, const std::string& detail = {}) {
    std::fprintf(stderr, "conversion rule broken: %s\n%s\n", rule, detail.c_str());
    std::abort();
}

void require(bool holds, const char* rule, const std::string& detail = {}) {
    if (!holds) violated(rule, detail);
}

// What the reader must do with `file`: its exact lines, and on success where the
// pixel block lies. Written from the reader's rules: bytes past the end of a short
// file read as 0; signed 32-bit width and height, 1 to 65535, or a height of -1 to
// -65535 for rows stored top row first; bits per pixel is the 16-bit field at 28 and
// must be 24; the compression field at 30 must be 0; the block starts at the offset
// field or at 54, whichever is later.
struct expected_read {
    bool accepted = false;
    std::string lines;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t row_padding = 0;
    bool top_down = false;
    std::uint64_t block_start = 0;
    std::uint64_t block_bytes = 0;
};

expected_read predict_read(std::span<const std::uint8_t> file) {
    std::uint8_t head[bmp::headers_bytes] = {};
    std::copy_n(file.begin(), std::min(file.size(), sizeof head), head);
    expected_read expected;
    if (head[0] != 'B' || head[1] != 'M') {
        expected.lines = "This file does not look like a bitmap image...\n";
        return expected;
    }
    const std::int64_t width = bmp::get_i32(head + 18);
    const std::int64_t stored_height = bmp::get_i32(head + 22);
    const bool top_down = stored_height < 0 && stored_height >= -65535;
    const std::int64_t height = top_down ? -stored_height : stored_height;
    const unsigned bits = head[28] | head[29] << 8;
    const bool compressed = head[30] != 0 || head[31] != 0 || head[32] != 0 || head[33] != 0;
    if (width <= 0 || height <= 0) expected.lines += "Zero or negative resolution...\n";
    if (width > 65535 || height > 65535) expected.lines += "Resolution too large...\n";
    if (bits != 24) expected.lines += "Images should be 24bit colour.\n";
    if (compressed) expected.lines += "Images should be uncompressed.\n";
    if (!expected.lines.empty()) {
        expected.lines += "Aborted conversion!\n";
        return expected;
    }
    expected.width = static_cast<std::uint32_t>(width);
    expected.height = static_cast<std::uint32_t>(height);
    expected.lines = "Resolution: " + std::to_string(width) + " x " + std::to_string(height) + " x 24\n";
    const std::uint64_t padding = (4 - 3 * width % 4) % 4;
    if (padding > 0) expected.lines += "Padding: " + std::to_string(padding) + "\n";
    expected.row_padding = padding;
    expected.top_down = top_down;
    expected.block_start = std::max<std::uint64_t>(bmp::headers_bytes, bmp::get_u32(head + 10));
    expected.block_bytes =
        static_cast<std::uint64_t>(height) * (3 * static_cast<std::uint64_t>(width) + padding);
    const std::uint64_t available =
        file.size() > expected.block_start ? file.size() - expected.block_start : 0;
    if (available == 0) {
        expected.lines += "Error loading image EOF\n";
    } else if (available < expected.block_bytes) {
        expected.lines += "Error loading image unexpected EOF\n";
    } else {
        expected.accepted = true;
    }
    return expected;
}

// A pixel or a palette entry: blue, green and red as they stand in the file.
struct colour {
    int c[3];

    friend bool operator==(const colour&, const colour&) = default;
};

colour colour_at(const std::uint8_t* triple) { return {{triple[0], triple[1], triple[2]}}; }

int largest_channel_difference(const colour& a, const colour& b) {
    int largest = 0;
    for (int k = 0; k < 3; ++k) largest = std::max(largest, std::abs(a.c[k] - b.c[k]));
    return largest;
}

std::uint32_t row_padding_out(std::uint32_t width) { return (4 - width % 4) % 4; }

// The image as the input file holds it, once the reader has accepted it.
struct input_image {
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t row_padding;
    bool top_down;
    const std::uint8_t* block;

    // Row `y` counted from the bottom of the image, the order every stage walks.
    const std::uint8_t* row(std::uint32_t y) const {
        const std::uint32_t stored = top_down ? height - 1 - y : y;
        return block + stored * (3 * std::uint64_t{width} + row_padding);
    }
};

// The distinct colours in order of first appearance, padding skipped.
std::vector<colour> reference_census(const input_image& image) {
    std::vector<colour> order;
    std::unordered_set<std::uint32_t> seen;
    for (std::uint32_t row = 0; row < image.height; ++row) {
        const std::uint8_t* p = image.row(row);
        for (std::uint32_t x = 0; x < image.width; ++x, p += 3) {
            if (seen.insert(p[0] | p[1] << 8 | p[2] << 16).second) order.push_back(colour_at(p));
        }
    }
    return order;
}

// The greedy cover at tolerance t yields exactly `palette` when, walking the colours in
// order, each slot is further than t from every earlier slot and each other colour is
// within t of an earlier slot. That holds for some t exactly when the largest distance
// a non-slot colour needs is below the smallest distance a slot keeps, so the check
// needs no tolerance and no second run of the selection.
void check_palette(const std::vector<colour>& census, const std::vector<colour>& palette) {
    if (census.size() <= 256) {
        require(palette.size() == census.size(), "up to 256 colours each get their own slot");
    }
    std::size_t next_slot = 0;
    int needed = 0;      // largest distance from a non-slot colour to its nearest earlier slot
    int kept = 1 << 20;  // smallest distance from a slot to an earlier slot
    for (const colour& c : census) {
        int nearest = 1 << 20;
        for (std::size_t s = 0; s < next_slot; ++s) {
            nearest = std::min(nearest, largest_channel_difference(c, palette[s]));
        }
        if (next_slot < palette.size() && palette[next_slot] == c) {
            kept = std::min(kept, nearest);
            ++next_slot;
        } else {
            needed = std::max(needed, nearest);
        }
    }
    require(next_slot == palette.size(), "the slots are image colours in order of first appearance");
    require(needed < kept, "the slots are what one greedy pass at a single tolerance chooses",
            "needed " + std::to_string(needed) + ", kept " + std::to_string(kept));
    require(needed <= 42, "the tolerance never passes 42");
}

// Nearest slot by the sum of channel differences, lowest slot on a tie, with the
// whole difference to the clamped wanted colour carried along the row.
void check_indices(const input_image& image, const std::vector<colour>& palette,
                   std::span<const std::uint8_t> rows, bool lossless) {
    const std::uint8_t* q = rows.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        int carry[3] = {0, 0, 0};
        for (std::uint32_t x = 0; x < image.width; ++x, p += 3, ++q) {
            const colour pixel = colour_at(p);
            colour wanted;
            for (int k = 0; k < 3; ++k) wanted.c[k] = std::clamp(pixel.c[k] + carry[k], 0, 255);
            std::size_t best = 0;
            int best_distance = 1 << 20;
            for (std::size_t s = 0; s < palette.size(); ++s) {
                int distance = 0;
                for (int k = 0; k < 3; ++k) distance += std::abs(wanted.c[k] - palette[s].c[k]);
                if (distance < best_distance) {
                    best_distance = distance;
                    best = s;
                }
            }
            const std::string where = "row " + std::to_string(y) + " pixel " + std::to_string(x);
            require(*q < palette.size(), "every index names a filled slot", where);
            require(*q == best, "each pixel takes the nearest slot with the carried difference",
                    where + ": got " + std::to_string(*q) + ", want " + std::to_string(best));
            const colour& chosen = palette[*q];
            if (lossless)
                require(chosen == pixel, "an image of up to 256 colours converts without loss", where);
            for (int k = 0; k < 3; ++k) carry[k] = wanted.c[k] - chosen.c[k];
        }
        for (std::size_t i = 0; i < row_padding_out(image.width); ++i, ++q) {
            require(*q == 0, "output row padding is zero");
        }
    }
}

// Checks the output file's headers against the image and returns its palette block.
std::vector<colour> check_head_and_read_palette(std::span<const std::uint8_t> output,
                                                const input_image& image) {
    require(output.size() >= bmp::headers_bytes, "the output holds both headers");
    const std::uint8_t* f = output.data();
    const std::uint32_t count = bmp::get_u32(f + 46);
    require(count >= 1 && count <= 256, "the palette holds 1 to 256 slots", std::to_string(count));
    const std::uint32_t offset = bmp::headers_bytes + 4 * count;
    const std::uint64_t rows_bytes =
        std::uint64_t{image.height} * (image.width + row_padding_out(image.width));
    require(output.size() == offset + rows_bytes, "output size is 54 + 4 x count + the index rows");
    require(f[0] == 'B' && f[1] == 'M', "the output starts with BM");
    require(bmp::get_u32(f + 2) == static_cast<std::uint32_t>(output.size()),
            "the file-size field is the size");
    require(bmp::get_u32(f + 6) == 0, "the reserved fields are zero");
    require(bmp::get_u32(f + 10) == offset, "the offset field points behind the palette");
    require(bmp::get_u32(f + 14) == 40 && bmp::get_u32(f + 18) == image.width &&
                bmp::get_u32(f + 22) == image.height,
            "info header size, width and height");
    require(f[26] == 1 && f[27] == 0 && f[28] == 8 && f[29] == 0, "one plane of 8 bits per pixel");
    for (const std::size_t zero : {30, 34, 38, 42, 50})
        require(bmp::get_u32(f + zero) == 0, "unused fields are zero");
    std::vector<colour> palette;
    for (std::size_t s = 0; s < count; ++s) {
        const std::uint8_t* entry = f + bmp::headers_bytes + 4 * s;
        require(entry[3] == 0, "the palette entries' fourth bytes are zero", "slot " + std::to_string(s));
        palette.push_back(colour_at(entry));
    }
    return palette;
}

void check_conversion(std::span<const std::uint8_t> file) {
    const expected_read expected = predict_read(file);
    std::string lines;
    console out = console::into(lines);
    memory_source input(file);
    memory_sink output;
    const run_outcome outcome =
        convert("fuzz.bmp", input, output, out, std::chrono::steady_clock::now()).outcome;
    const std::string read_lines = "In: fuzz.bmp\n" + expected.lines;
    if (!expected.accepted) {
        require(lines == read_lines, "the reader prints its documented lines",
                "got:\n" + lines + "want:\n" + read_lines);
        require(outcome != run_outcome::converted && output.bytes().empty(),
                "a refused input ends the run before anything is saved");
        return;
    }
    require(outcome == run_outcome::converted, "an accepted input that fits in memory is converted",
            "got:\n" + lines);
    require(output.name() == "fuzz_8.bmp", "the output is saved under the input's name with _8.bmp");

    const input_image image{expected.width, expected.height, expected.row_padding, expected.top_down,
                            file.data() + expected.block_start};
    const std::vector<colour> palette = check_head_and_read_palette(output.bytes(), image);
    const std::vector<colour> census = reference_census(image);
    std::string stage_lines = read_lines + "Unique Colours: " + std::to_string(census.size()) +
                              "\nColours :  " + std::to_string(palette.size()) + "\n";
    if (row_padding_out(image.width) > 0) {
        stage_lines += "Padding: " + std::to_string(row_padding_out(image.width)) + "\n";
    }
    stage_lines += "Saving as  fuzz_8.bmp\nFinished in ";
    require(lines.starts_with(stage_lines) && lines.find('\n', stage_lines.size()) == std::string::npos,
            "the stages print their documented lines, the time line last and unbroken",
            "got:\n" + lines + "\nwant:\n" + stage_lines + "...");

    check_palette(census, palette);
    check_indices(image, palette, std::span(output.bytes()).subspan(bmp::headers_bytes + 4 * palette.size()),
                  census.size() <= 256);
}

}  // namespace
}  // namespace tintfold

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tintfold::check_conversion(std::span<const std::uint8_t>(data, size));
    return 0;
}
