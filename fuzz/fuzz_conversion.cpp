// libFuzzer entry point: one whole conversion per input, from the file's bytes to the
// output file's bytes, all in memory, with the stages in the driver's order. Beyond
// the sanitizers' own findings it checks what must hold for every input, against
// plain reference computations written from the tool's documented rules rather than
// from its code, so that a faster kernel that drifts from them is caught too.
//
// A violated rule prints what went wrong on standard error and aborts, which
// libFuzzer records as a crash and saves the input that caused it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "bitmap/bmp_layout.h"
#include "bitmap/byte_source.h"
#include "bitmap/read_bitmap24.h"
#include "bitmap/write_bitmap8.h"
#include "colour/census.h"
#include "colour/map_indices.h"
#include "colour/select_palette.h"
#include "common/console.h"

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
// file read as 0; signed 32-bit width and height, 1 to 65535; bits per pixel is the
// 16-bit field at 28 and must be 24; the compression field at 30 must be 0; the block
// starts at the offset field or at 54, whichever is later.
struct expected_read {
    bool accepted = false;
    std::string lines;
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
    const std::int64_t height = bmp::get_i32(head + 22);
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
    expected.lines = "Resolution: " + std::to_string(width) + " x " + std::to_string(height) + " x 24\n";
    const std::uint64_t padding = (4 - 3 * width % 4) % 4;
    if (padding > 0) expected.lines += "Padding: " + std::to_string(padding) + "\n";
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

struct colour {
    int c[3];
};

colour colour_at(const std::uint8_t* triple) { return {{triple[0], triple[1], triple[2]}}; }

colour slot_colour(const palette_table& table, std::size_t s) {
    return {{static_cast<int>(table.slots[s].r), static_cast<int>(table.slots[s].g),
             static_cast<int>(table.slots[s].b)}};
}

int largest_channel_difference(const colour& a, const colour& b) {
    int largest = 0;
    for (int k = 0; k < 3; ++k) largest = std::max(largest, std::abs(a.c[k] - b.c[k]));
    return largest;
}

// The distinct colours in order of first appearance, padding skipped.
std::vector<packed_colour> reference_census(const bitmap_geometry& geometry, const std::uint8_t* block) {
    std::vector<packed_colour> order;
    std::unordered_map<packed_colour, bool> seen;
    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        const std::uint8_t* p = block + std::size_t{row} * (3 * geometry.width + geometry.row_padding_in);
        for (std::uint32_t x = 0; x < geometry.width; ++x, p += 3) {
            if (seen.emplace(pack_colour(p), true).second) order.push_back(pack_colour(p));
        }
    }
    return order;
}

// The greedy cover at tolerance t yields exactly `table` when, walking the colours in
// order, each slot is further than t from every earlier slot and each other colour is
// within t of an earlier slot. That holds for some t exactly when the largest distance
// a non-slot colour needs is below the smallest distance a slot keeps, so the check
// needs no tolerance and no second run of the selection.
void check_palette(const std::vector<packed_colour>& colours, const palette_table& table) {
    require(table.count >= 1 && table.count <= 256, "the palette holds 1 to 256 slots");
    if (colours.size() <= 256) {
        require(table.count == colours.size(), "up to 256 colours each get their own slot");
    }
    std::size_t next_slot = 0;
    int needed = 0;      // largest distance from a non-slot colour to its nearest earlier slot
    int kept = 1 << 20;  // smallest distance from a slot to an earlier slot
    for (const packed_colour packed : colours) {
        const my_pal wanted = unpack_colour(packed);
        const colour c{{static_cast<int>(wanted.r), static_cast<int>(wanted.g), static_cast<int>(wanted.b)}};
        int nearest = 1 << 20;
        for (std::size_t s = 0; s < next_slot; ++s) {
            nearest = std::min(nearest, largest_channel_difference(c, slot_colour(table, s)));
        }
        if (next_slot < table.count && table.slots[next_slot] == my_pal{wanted.r, wanted.g, wanted.b, true}) {
            kept = std::min(kept, nearest);
            ++next_slot;
        } else {
            needed = std::max(needed, nearest);
        }
    }
    require(next_slot == table.count, "the slots are image colours in order of first appearance");
    require(needed < kept, "the slots are what one greedy pass at a single tolerance chooses",
            "needed " + std::to_string(needed) + ", kept " + std::to_string(kept));
    require(needed <= 42, "the tolerance never passes 42");
}

// Nearest slot by the sum of channel differences, lowest slot on a tie, with the
// whole difference to the clamped wanted colour carried along the row.
void check_indices(const bitmap_geometry& geometry, const std::uint8_t* block, const palette_table& table,
                   std::span<const std::uint8_t> rows, bool lossless) {
    const std::size_t out_padding = (4 - geometry.width % 4) % 4;
    const std::uint8_t* p = block;
    const std::uint8_t* q = rows.data();
    for (std::uint32_t y = 0; y < geometry.height; ++y) {
        int carry[3] = {0, 0, 0};
        for (std::uint32_t x = 0; x < geometry.width; ++x, p += 3, ++q) {
            const colour pixel = colour_at(p);
            colour wanted;
            for (int k = 0; k < 3; ++k) wanted.c[k] = std::clamp(pixel.c[k] + carry[k], 0, 255);
            std::size_t best = 0;
            int best_distance = 1 << 20;
            for (std::size_t s = 0; s < table.count; ++s) {
                const colour candidate = slot_colour(table, s);
                int distance = 0;
                for (int k = 0; k < 3; ++k) distance += std::abs(wanted.c[k] - candidate.c[k]);
                if (distance < best_distance) {
                    best_distance = distance;
                    best = s;
                }
            }
            const std::string where = "row " + std::to_string(y) + " pixel " + std::to_string(x);
            require(*q < table.count, "every index names a filled slot", where);
            require(*q == best, "each pixel takes the nearest slot with the carried difference",
                    where + ": got " + std::to_string(*q) + ", want " + std::to_string(best));
            const colour chosen = slot_colour(table, *q);
            if (lossless) {
                require(chosen.c[0] == pixel.c[0] && chosen.c[1] == pixel.c[1] && chosen.c[2] == pixel.c[2],
                        "an image of up to 256 colours converts without loss", where);
            }
            for (int k = 0; k < 3; ++k) carry[k] = wanted.c[k] - chosen.c[k];
        }
        for (std::size_t i = 0; i < out_padding; ++i, ++q) require(*q == 0, "output row padding is zero");
        p += geometry.row_padding_in;
    }
}

void check_head(std::span<const std::uint8_t> output, const bitmap_geometry& geometry,
                const palette_table& table) {
    const std::uint8_t* f = output.data();
    const std::uint32_t offset = static_cast<std::uint32_t>(54 + 4 * table.count);
    require(f[0] == 'B' && f[1] == 'M', "the output starts with BM");
    require(bmp::get_u32(f + 2) == static_cast<std::uint32_t>(output.size()),
            "the file-size field is the size");
    require(bmp::get_u32(f + 6) == 0, "the reserved fields are zero");
    require(bmp::get_u32(f + 10) == offset, "the offset field points behind the palette");
    require(bmp::get_u32(f + 14) == 40 && bmp::get_u32(f + 18) == geometry.width &&
                bmp::get_u32(f + 22) == geometry.height,
            "info header size, width and height");
    require(f[26] == 1 && f[27] == 0 && f[28] == 8 && f[29] == 0, "one plane of 8 bits per pixel");
    require(bmp::get_u32(f + 46) == table.count, "the colours-used field is the palette count");
    for (const std::size_t zero : {30, 34, 38, 42, 50})
        require(bmp::get_u32(f + zero) == 0, "unused fields are zero");
    for (std::size_t s = 0; s < table.count; ++s) {
        const std::uint8_t* entry = f + 54 + 4 * s;
        const colour c = slot_colour(table, s);
        require(entry[0] == c.c[0] && entry[1] == c.c[1] && entry[2] == c.c[2] && entry[3] == 0,
                "palette entries are the slots in order", "slot " + std::to_string(s));
    }
}

void check_conversion(std::span<const std::uint8_t> file) {
    const expected_read expected = predict_read(file);
    std::string lines;
    console out = console::into(lines);
    memory_source input(file);
    bitmap_geometry geometry;
    pixel_values pixels;
    const stage_outcome read = read_bitmap24(input, "fuzz.bmp", out, geometry, pixels);
    require(lines == expected.lines, "the reader prints its documented lines",
            "got:\n" + lines + "want:\n" + expected.lines);
    require((read == stage_outcome::continue_run) == expected.accepted,
            "the reader accepts exactly what it should");
    if (!expected.accepted) return;

    const std::uint8_t* block = file.data() + expected.block_start;
    require(pixels.size() == expected.block_bytes &&
                std::equal(pixels.data(), pixels.data() + pixels.size(), block),
            "the pixel block is the file's bytes from where the offset points");

    const colour_set colours = census_colours(geometry, pixels, out);
    const palette_table palette = select_palette(colours, out);
    index_rows indices;
    require(map_indices(geometry, pixels, palette, out, indices) == stage_outcome::continue_run,
            "an image that fits in memory is mapped");
    std::vector<std::uint8_t> output = bitmap8_head(geometry, palette);
    output.insert(output.end(), indices.data(), indices.data() + indices.size());

    const std::vector<packed_colour> census = reference_census(geometry, block);
    bool same_census = colours.size() == census.size();
    for (std::size_t i = 0; same_census && i < census.size(); ++i) same_census = colours[i] == census[i];
    require(same_census, "the census lists each colour once in order of first appearance");
    std::string stage_lines = expected.lines + "Unique Colours: " + std::to_string(census.size()) +
                              "\nColours :  " + std::to_string(palette.count) + "\n";
    if (geometry.row_padding_in > 0)
        stage_lines += "Padding: " + std::to_string((4 - geometry.width % 4) % 4) + "\n";
    require(lines == stage_lines, "the stages print their documented lines", "got:\n" + lines);

    check_palette(census, palette);
    const std::uint64_t rows_bytes =
        std::uint64_t{geometry.height} * (geometry.width + (4 - geometry.width % 4) % 4);
    require(output.size() == 54 + 4 * palette.count + rows_bytes,
            "output size is 54 + 4 x count + the index rows");
    check_head(output, geometry, palette);
    check_indices(geometry, block, palette, std::span(output).subspan(54 + 4 * palette.count),
                  census.size() <= 256);
}

}  // namespace
}  // namespace tintfold

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tintfold::check_conversion(std::span<const std::uint8_t>(data, size));
    return 0;
}
