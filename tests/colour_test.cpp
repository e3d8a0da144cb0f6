#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "colour/census.h"
#include "colour/select_palette.h"
#include "support/colour_fixture.h"

namespace tintfold {
namespace {

using testing::block_of;
using testing::table_of;

packed_colour rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 8 | b << 16; }

// The colours as the census gives them: one row of an image holding each in turn.
colour_set set_of(const std::vector<packed_colour>& colours) {
    std::vector<std::uint8_t> row;
    for (const packed_colour colour : colours)
        row.insert(row.end(), {std::uint8_t(colour), std::uint8_t(colour >> 8), std::uint8_t(colour >> 16)});
    const auto width = static_cast<std::uint32_t>(colours.size());
    const std::uint32_t padding = (4 - 3 * width % 4) % 4;
    row.resize(row.size() + padding, 0);
    std::string ignored;
    console out = console::into(ignored);
    return census_colours(bitmap_geometry{width, 1, 24, padding}, block_of(row), out);
}

palette_table select(const std::vector<packed_colour>& colours, std::string* lines = nullptr) {
    std::string ignored;
    console out = console::into(lines ? *lines : ignored);
    return select_palette(set_of(colours), out);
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
    // 128 x 128 pixels is the largest image kept in the small form, 129 x 128 takes
    // the bitmap of every colour.
    std::mt19937 rng(5);
    const struct {
        std::uint32_t width, height;
    } shapes[] = {{31, 4}, {33, 4}, {34, 4}, {35, 4}, {101, 4}, {128, 128}, {129, 128}};
    for (const auto [width, height] : shapes) {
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
    const palette_selection selection = cover_colours(set_of(colours));
    EXPECT_EQ(selection.tolerance, 1);
    const palette_table& table = selection.table;
    ASSERT_EQ(table.count, 128u);
    for (std::uint32_t s = 0; s < 128; ++s) EXPECT_EQ(table.slots[s], (my_pal{2 * s, 0, 0, true}));
    EXPECT_EQ(table.slots[128], my_pal{});
}

TEST(SelectPalette, ClimbsToTolerance42ForAGridOfStep42) {
    // 7^3 = 343 colours 42 apart need tolerance 42: below it every pass fills 256
    // slots. At 42, walked in increasing order, each channel keeps 0, 84, 168, 252.
    // A bound that left out the tolerance itself would settle at 43 with the same slots.
    std::vector<packed_colour> colours;
    for (std::uint32_t r = 0; r <= 252; r += 42)
        for (std::uint32_t g = 0; g <= 252; g += 42)
            for (std::uint32_t b = 0; b <= 252; b += 42) colours.push_back(rgb(r, g, b));
    const palette_selection selection = cover_colours(set_of(colours));
    EXPECT_EQ(selection.tolerance, 42);
    const palette_table& table = selection.table;
    ASSERT_EQ(table.count, 64u);
    EXPECT_EQ(table.slots[0], (my_pal{0, 0, 0, true}));
    EXPECT_EQ(table.slots[1], (my_pal{0, 0, 84, true}));
    EXPECT_EQ(table.slots[63], (my_pal{252, 252, 252, true}));
}

TEST(SelectPalette, CoversADifferenceOfExactlyTheTolerance) {
    // 256 colours far apart fill the table at tolerance 0; two extra colours exactly
    // 1 away on one channel then fail it, and tolerance 1 must cover them: the
    // selection stops there with the 256 colours far apart as its slots.
    std::vector<packed_colour> colours;
    for (std::uint32_t i = 0; i < 256; ++i) colours.push_back(rgb(i % 16 * 16, i / 16 * 16, 100));
    colours.push_back(rgb(1, 0, 100));
    colours.push_back(rgb(0, 1, 101));
    const palette_selection selection = cover_colours(set_of(colours));
    EXPECT_EQ(selection.tolerance, 1);
    ASSERT_EQ(selection.table.count, 256u);
    for (std::uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(selection.table.slots[i], (my_pal{i % 16 * 16, i / 16 * 16, 100, true})) << i;
}

}  // namespace
}  // namespace tintfold
