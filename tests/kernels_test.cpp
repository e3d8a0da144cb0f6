// The mapping on every CPU target this build compiled must give exactly what the
// literal slot-by-slot search gives: the same slot numbers row by row, and the same
// output bytes from the whole conversion.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bitmap/byte_source.h"
#include "bitmap/read_bitmap24.h"
#include "bitmap/write_bitmap8.h"
#include "colour/census.h"
#include "colour/map_indices.h"
#include "colour/map_kernels.h"
#include "colour/nearest_slot.h"
#include "colour/select_palette.h"
#include "support/bmp_fixture.h"
#include "support/hwy_targets.h"
#include "tintfold/driver.h"

namespace tintfold {
namespace {

// Channel values drawn from `levels` evenly spread values: few levels give many equal
// sums, equal distances and repeated colours, which is where search orders go wrong.
std::uint8_t random_channel(std::mt19937& rng, int levels) {
    return static_cast<std::uint8_t>(levels >= 256 ? rng() % 256 : rng() % levels * (255 / (levels - 1)));
}

palette_table random_palette(std::mt19937& rng, std::size_t count, int levels) {
    palette_table table;
    for (std::size_t s = 0; s < count; ++s) {
        table.slots[s] = my_pal{random_channel(rng, levels), random_channel(rng, levels),
                                random_channel(rng, levels), true};
    }
    table.count = count;
    return table;
}

palette_table table_of(const std::vector<my_pal>& colours) {
    palette_table table;
    for (const my_pal& colour : colours)
        table.slots[table.count++] = my_pal{colour.r, colour.g, colour.b, true};
    return table;
}

bitmap_geometry geometry_of(std::uint32_t width, std::uint32_t height) {
    return {width, height, 24, row_padding(std::uint64_t{3} * width)};
}

std::size_t input_row_bytes(const bitmap_geometry& geometry) {
    return std::size_t{3} * geometry.width + geometry.row_padding_in;
}

// The stage itself, on whichever target the test made current.
std::vector<std::uint8_t> map_on_target(const bitmap_geometry& geometry, const pixel_values& pixels,
                                        const palette_table& table) {
    std::string lines;
    console out = console::into(lines);
    index_rows indices;
    EXPECT_EQ(map_indices(geometry, pixels, table, out, indices), stage_outcome::continue_run);
    return {indices.data(), indices.data() + indices.size()};
}

// The literal search into rows laid out as the stage lays them out, padding zero.
std::vector<std::uint8_t> map_literally(const bitmap_geometry& geometry, const pixel_values& pixels,
                                        const palette_table& table) {
    const std::size_t out_row_bytes = geometry.width + row_padding(geometry.width);
    std::vector<std::uint8_t> indices(out_row_bytes * geometry.height, 0);
    kernels::map_rows_reference(table, {pixels.data(), input_row_bytes(geometry), indices.data(),
                                        out_row_bytes, geometry.width, geometry.height});
    return indices;
}

pixel_values block_of(const std::vector<std::uint8_t>& bytes) {
    byte_block block = byte_block::allocate(bytes.size());
    std::memcpy(block.data(), bytes.data(), bytes.size());
    return pixel_values(std::move(block));
}

class MapKernels : public testing::per_target_test {};

TEST_P(MapKernels, MatchTheLiteralSearchOnRandomPalettesAndImages) {
    std::mt19937 rng(77);
    const std::size_t palette_sizes[] = {1, 2, 3, 8, 31, 32, 33, 63, 64, 65, 100, 129, 200, 255, 256};
    const std::uint32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 257};
    // levels 256: any colour; 2 to 5: duplicate slots, equal sums and ties everywhere;
    // 2 with one slot: most pixels are over 254 from it, past the byte range of a window.
    const int palette_levels[] = {256, 5, 2};
    std::set<std::size_t> first_windows;
    std::size_t case_number = 0;
    for (const std::size_t size : palette_sizes) {
        for (const int levels : palette_levels) {
            const palette_table table = random_palette(rng, size, levels);
            first_windows.insert(prepare_sum_order(table).first_window);
            const std::uint32_t width = widths[case_number % std::size(widths)];
            const std::uint32_t height = 1 + case_number % 9;  // groups of rows and the rows left over
            ++case_number;
            const bitmap_geometry geometry = geometry_of(width, height);
            byte_block filled = byte_block::allocate(input_row_bytes(geometry) * height);
            for (std::size_t i = 0; i < filled.size(); ++i) {
                // Mostly any value; sometimes the extremes, to drive the carry into the clamp.
                const std::uint32_t v = rng();
                filled.data()[i] = static_cast<std::uint8_t>(v % 4 == 0 ? (v >> 8) % 2 * 255 : v >> 8);
            }
            const pixel_values pixels(std::move(filled));
            EXPECT_EQ(map_on_target(geometry, pixels, table), map_literally(geometry, pixels, table))
                << "palette " << size << " levels " << levels << " width " << width << " height " << height;
        }
    }
    // Palettes spread over the whole cube get the wide first window, clustered ones the
    // narrow one: both searches have been compared.
    EXPECT_EQ(first_windows, (std::set<std::size_t>{sum_order::narrow_window, sum_order::wide_window}));
}

TEST_P(MapKernels, MatchTheLiteralSearchOnImagesMadeOfThePalettesOwnColours) {
    // Pixels that are slot colours arrive with no carry and have an exact slot, the
    // lowest of equal ones; now and then a colour from elsewhere starts a carry that
    // has to die out again. Few levels give duplicate slots and long runs of equal
    // sums, so a pixel's colour may also lie at the edge of, or past, its first window.
    std::mt19937 rng(2024);
    const std::size_t palette_sizes[] = {1, 7, 64, 65, 200, 256};
    const int palette_levels[] = {256, 6, 3, 2};
    for (const std::size_t size : palette_sizes) {
        for (const int levels : palette_levels) {
            const palette_table table = random_palette(rng, size, levels);
            const bitmap_geometry geometry = geometry_of(300, 5);
            byte_block filled = byte_block::allocate(input_row_bytes(geometry) * geometry.height);
            std::memset(filled.data(), 0, filled.size());
            for (std::uint32_t y = 0; y < geometry.height; ++y) {
                std::uint8_t* p = filled.data() + y * input_row_bytes(geometry);
                for (std::uint32_t x = 0; x < geometry.width; ++x, p += 3) {
                    const bool stranger = rng() % 64 == 0;
                    const my_pal& slot = table.slots[rng() % size];
                    p[0] = static_cast<std::uint8_t>(stranger ? rng() : slot.r);
                    p[1] = static_cast<std::uint8_t>(stranger ? rng() : slot.g);
                    p[2] = static_cast<std::uint8_t>(stranger ? rng() : slot.b);
                }
            }
            const pixel_values pixels(std::move(filled));
            EXPECT_EQ(map_on_target(geometry, pixels, table), map_literally(geometry, pixels, table))
                << "palette " << size << " levels " << levels;
        }
    }
}

TEST_P(MapKernels, FindTheNearestSlotWhereSumsMislead) {
    const struct {
        const char* what;
        std::vector<my_pal> palette;
        std::vector<std::uint8_t> row;  // pixel triples, width = size / 3
        std::vector<std::uint8_t> indices;
    } cases[] = {
        // Both slots lie over 254 away: 390 and 375. Byte distances would call them
        // equal and give slot 0. The carry (-125 each) then makes 130 into 5: slot 0.
        {"past 254", {{0, 0, 0}, {255, 255, 255}}, {130, 130, 130, 130, 130, 130}, {1, 0}},
        // (90, 90, 90) is 90 from slot 0, sum 360, and 90 from slot 2, sum 270, its own
        // sum; slot 1 lies between in sum order and further away. The lower slot wins
        // although its sum is further.
        {"tie across sums", {{180, 90, 90}, {150, 150, 30}, {135, 45, 90}}, {90, 90, 90}, {0}},
    };
    for (const auto& c : cases) {
        const std::uint32_t width = static_cast<std::uint32_t>(c.row.size() / 3);
        const bitmap_geometry geometry = geometry_of(width, 1);
        std::vector<std::uint8_t> bytes = c.row;
        bytes.resize(input_row_bytes(geometry), 0);
        std::vector<std::uint8_t> expected = c.indices;
        expected.resize(width + row_padding(width), 0);
        const pixel_values pixels = block_of(bytes);
        EXPECT_EQ(map_literally(geometry, pixels, table_of(c.palette)), expected) << c.what;
        EXPECT_EQ(map_on_target(geometry, pixels, table_of(c.palette)), expected) << c.what;
    }
}

TEST_P(MapKernels, BreakTiesTowardsTheLowestSlotEvenWhenItsSumIsFarther) {
    // The pixel (90, 90, 90), sum 270. Slot 0, (180, 90, 90), is 90 away with sum 360;
    // the last slot, (135, 45, 90), is also 90 away with sum 270. Between them, 150
    // slots with sums from 200 to 340 that are all further away fill the sum order
    // around the pixel, so a search that starts near the pixel's sum meets the last
    // slot first and must still find slot 0.
    std::mt19937 rng(3);
    palette_table table;
    table.slots[table.count++] = my_pal{180, 90, 90, true};
    while (table.count < 151) {
        const int a = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
        const int c = 200 + static_cast<int>(rng() % 141) - a - b;
        if (c < 0 || c > 255 || std::abs(a - 90) + std::abs(b - 90) + std::abs(c - 90) <= 90) continue;
        table.slots[table.count++] = my_pal{a, b, c, true};
    }
    table.slots[table.count++] = my_pal{135, 45, 90, true};

    const pixel_values pixels = block_of({90, 90, 90, 0});
    EXPECT_EQ(map_on_target(geometry_of(1, 1), pixels, table)[0], 0);
}

TINTFOLD_INSTANTIATE_PER_TARGET(MapKernels);

// The stages the tool runs, with the literal search in place of the mapping stage.
std::vector<std::uint8_t> converted_literally(const std::vector<std::uint8_t>& bmp) {
    std::string lines;
    console out = console::into(lines);
    memory_source source(bmp);
    bitmap_geometry geometry;
    pixel_values pixels;
    EXPECT_EQ(read_bitmap24(source, "in.bmp", out, geometry, pixels), stage_outcome::continue_run);
    const palette_table palette = select_palette(census_colours(geometry, pixels, out), out);
    std::vector<std::uint8_t> bytes = bitmap8_head(geometry, palette);
    const auto indices = map_literally(geometry, pixels, palette);
    bytes.insert(bytes.end(), indices.begin(), indices.end());
    return bytes;
}

class WholeConversion : public testing::per_target_test {};

TEST_P(WholeConversion, WritesWhatTheLiteralSearchWouldWrite) {
    testing::temp_dir dir;
    const struct {
        const char* name;
        int width, height;
        std::size_t palette_size;
    } images[] = {
        {"many.bmp", 61, 37, 0},   // over 256 colours: the selection climbs
        {"few.bmp", 45, 13, 200},  // lossless
        {"tiny.bmp", 1, 1, 0},
    };
    for (const auto& image : images) {
        const auto bytes = testing::make_bmp24(
            image.width, image.height,
            testing::random_pixels(std::size_t(image.width) * image.height, 5, image.palette_size));
        const std::string input = (dir / image.name).string();
        testing::write_file(input, bytes);
        const std::vector<std::string_view> arguments{"tintfold", input};
        std::string lines;
        console out = console::into(lines);
        run_tintfold(arguments, out);
        EXPECT_EQ(testing::read_file(input.substr(0, input.size() - 4) + "_8.bmp"),
                  converted_literally(bytes))
            << image.name;
    }
}

TINTFOLD_INSTANTIATE_PER_TARGET(WholeConversion);

}  // namespace
}  // namespace tintfold
