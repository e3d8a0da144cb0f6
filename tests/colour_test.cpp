#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "colour/census.h"
#include "colour/map_indices.h"
#include "colour/select_palette.h"
#include "support/hwy_targets.h"

namespace tintfold {
namespace {

packed_colour rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 8 | b << 16; }

pixel_values block_of(const std::vector<std::uint8_t>& bytes) {
    byte_block block = byte_block::allocate(bytes.size());
    std::memcpy(block.data(), bytes.data(), bytes.size());
    return pixel_values(std::move(block));
}

palette_table table_of(const std::vector<my_pal>& colours) {
    palette_table table;
    for (const my_pal& colour : colours)
        table.slots[table.count++] = my_pal{colour.r, colour.g, colour.b, true};
    return table;
}

palette_table select(const std::vector<packed_colour>& colours, std::string* lines = nullptr) {
    std::string ignored;
    console out = console::into(lines ? *lines : ignored);
    return select_palette(colour_set::of(colours), out);
}

TEST(CensusColours, ListsEachColourOnceInOrderOfFirstAppearanceSkippingPadding) {
    // 1 x 3 image, rows padded with one byte; the padding bytes (0xAA) would make
    // colours of their own if triples straddled the rows.
    const auto block = block_of({9, 9, 9, 0xAA, 1, 2, 3, 0xAA, 9, 9, 9, 0xAA});
    std::string lines;
    console out = console::into(lines);
    const colour_set set = census_colours(bitmap_geometry{1, 3, 24, 1}, block, out);
    EXPECT_EQ(lines, "Unique Colours: 2\n");
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0], rgb(9, 9, 9));
    EXPECT_EQ(set[1], rgb(1, 2, 3));
}

TEST(CensusColours, MatchesAWalkOfEveryPixelOnRowsOfAnyWidth) {
    // Rows wide enough for the census to read ahead, and the widths around where it
    // starts to; channels of few levels, so that colours repeat within and across rows.
    std::mt19937 rng(5);
    for (const std::uint32_t width : {31u, 33u, 34u, 35u, 101u}) {
        const std::uint32_t height = 4;
        const std::uint32_t padding = (4 - 3 * width % 4) % 4;
        std::vector<std::uint8_t> bytes;
        std::vector<packed_colour> expected;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const packed_colour colour = rgb(rng() % 4 * 85, rng() % 3 * 127, rng() % 2 * 255);
                bytes.insert(bytes.end(),
                             {std::uint8_t(colour), std::uint8_t(colour >> 8), std::uint8_t(colour >> 16)});
                if (std::find(expected.begin(), expected.end(), colour) == expected.end())
                    expected.push_back(colour);
            }
            bytes.insert(bytes.end(), padding, 0xAA);
        }
        std::string lines;
        console out = console::into(lines);
        const colour_set set =
            census_colours(bitmap_geometry{width, height, 24, padding}, block_of(bytes), out);
        EXPECT_EQ(lines, "Unique Colours: " + std::to_string(expected.size()) + "\n") << width;
        ASSERT_EQ(set.size(), expected.size()) << width;
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(set[i], expected[i]) << width << " " << i;
    }
}

TEST(SelectPalette, KeepsEveryColourWhenThereAreAtMost256) {
    std::string lines;
    palette_table table = select({rgb(7, 8, 9)}, &lines);
    EXPECT_EQ(lines, "Colours :  1\n");
    EXPECT_EQ(table.count, 1u);
    EXPECT_EQ(table.slots[0], (my_pal{7, 8, 9, true}));
    EXPECT_EQ(table.slots[1], my_pal{});

    std::vector<packed_colour> colours;
    for (std::uint32_t i = 0; i < 256; ++i) colours.push_back(rgb(i, 255 - i, i / 2));
    table = select(colours);
    ASSERT_EQ(table.count, 256u);
    for (std::uint32_t i = 0; i < 256; ++i) EXPECT_EQ(table.slots[i], (my_pal{i, 255 - i, i / 2, true}));
}

TEST(SelectPalette, RaisesTheToleranceUntil256SlotsSuffice) {
    // 257 colours: the pass at tolerance 0 fails on the last one; at tolerance 1
    // every even red value takes a slot and covers its odd neighbours.
    std::vector<packed_colour> colours;
    for (std::uint32_t i = 0; i < 256; ++i) colours.push_back(rgb(i, 0, 0));
    colours.push_back(rgb(0, 1, 0));
    const palette_table table = select(colours);
    ASSERT_EQ(table.count, 128u);
    for (std::uint32_t s = 0; s < 128; ++s) EXPECT_EQ(table.slots[s], (my_pal{2 * s, 0, 0, true}));
    EXPECT_EQ(table.slots[128], my_pal{});
}

TEST(SelectPalette, ClimbsToTolerance42ForAGridOfStep42) {
    // 7^3 = 343 colours 42 apart need tolerance 42: below it every pass fills 256
    // slots. At 42, walked in increasing order, each channel keeps 0, 84, 168, 252.
    std::vector<packed_colour> colours;
    for (std::uint32_t r = 0; r <= 252; r += 42)
        for (std::uint32_t g = 0; g <= 252; g += 42)
            for (std::uint32_t b = 0; b <= 252; b += 42) colours.push_back(rgb(r, g, b));
    const palette_table table = select(colours);
    ASSERT_EQ(table.count, 64u);
    EXPECT_EQ(table.slots[0], (my_pal{0, 0, 0, true}));
    EXPECT_EQ(table.slots[1], (my_pal{0, 0, 84, true}));
    EXPECT_EQ(table.slots[63], (my_pal{252, 252, 252, true}));
}

TEST(SelectPalette, CoversADifferenceOfExactlyTheTolerance) {
    // 256 colours far apart fill the table at tolerance 0; two extra colours exactly
    // 1 away on one channel then fail it, and tolerance 1 must cover them.
    std::vector<packed_colour> colours;
    for (std::uint32_t i = 0; i < 256; ++i) colours.push_back(rgb(i % 16 * 16, i / 16 * 16, 100));
    colours.push_back(rgb(1, 0, 100));
    colours.push_back(rgb(0, 1, 101));
    const palette_table table = select(colours);
    EXPECT_EQ(table.count, 256u);
}

struct mapped {
    std::string lines;
    std::vector<std::uint8_t> indices;
};

// The mapping's worked examples hold on every CPU target.
class MapIndices : public testing::per_target_test {};

mapped map(const bitmap_geometry& geometry, const std::vector<std::uint8_t>& bytes,
           const palette_table& table) {
    mapped result;
    console out = console::into(result.lines);
    index_rows indices;
    EXPECT_EQ(map_indices(geometry, block_of(bytes), table, out, indices), stage_outcome::continue_run);
    result.indices.assign(indices.data(), indices.data() + indices.size());
    return result;
}

TEST_P(MapIndices, CarriesTheWholeDifferenceToTheNextPixel) {
    const struct {
        const char* what;
        std::vector<my_pal> palette;
        std::vector<std::uint8_t> row;
        std::vector<std::uint8_t> indices;
    } cases[] = {
        // Wanted 100, 200, 45, 145: carries 100, -55, 45, -110.
        {"black and white",
         {{0, 0, 0}, {255, 255, 255}},
         {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
         {0, 1, 0, 1}},
        // 150 takes slot 1 (carry -50); 100 is 300 from both slots and the lower wins.
        {"tie", {{0, 0, 0}, {200, 200, 200}}, {150, 150, 150, 150, 150, 150, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0}},
        // 240 takes slot 2 (carry 40); 280 clamps to 255 and carries 55, not 80, so the
        // third pixel wants 135 and takes slot 1 (it would take slot 2 at 160).
        {"clamp",
         {{0, 0, 0}, {100, 100, 100}, {200, 200, 200}},
         {240, 240, 240, 240, 240, 240, 80, 80, 80, 0, 0, 0},
         {2, 2, 1, 0}},
        // Channels are carried separately: only the blue byte differs here.
        {"per channel", {{0, 0, 0}, {200, 0, 0}}, {150, 0, 0, 150, 0, 0, 60, 0, 0, 60, 0, 0}, {1, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        const auto result = map(bitmap_geometry{4, 1, 24, 0}, c.row, table_of(c.palette));
        EXPECT_EQ(result.lines, "") << c.what;  // width 4: no padding
        EXPECT_EQ(result.indices, c.indices) << c.what;
    }
}

TEST_P(MapIndices, StartsEveryRowWithoutCarryAndPadsOutputRows) {
    // 2 x 2: input rows of 6 bytes plus 2 padding bytes, output rows of 2 plus 2. The
    // first row leaves a carry of -55; the second row must not start with it.
    const auto table = table_of({{0, 0, 0}, {255, 255, 255}});
    const auto result = map(bitmap_geometry{2, 2, 24, 2},
                            {100, 100, 100, 100, 100, 100, 9, 9,  //
                             150, 150, 150, 150, 150, 150, 9, 9},
                            table);
    EXPECT_EQ(result.lines, "Padding: 2\n");
    EXPECT_EQ(result.indices, (std::vector<std::uint8_t>{0, 1, 0, 0, 1, 0, 0, 0}));
}

TEST_P(MapIndices, IsLosslessWhenThePaletteHoldsEveryColour) {
    const auto table = table_of({{1, 2, 3}, {5, 6, 7}, {200, 0, 9}});
    const auto result = map(bitmap_geometry{3, 1, 24, 3}, {5, 6, 7, 1, 2, 3, 200, 0, 9, 0, 0, 0}, table);
    EXPECT_EQ(result.indices, (std::vector<std::uint8_t>{1, 0, 2, 0}));
}

TINTFOLD_INSTANTIATE_PER_TARGET(MapIndices);

}  // namespace
}  // namespace tintfold
