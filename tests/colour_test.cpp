#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "colour/census.h"
#include "colour/select_palette.h"
#include "support/colour_fixture.h"
#include "support/selection_reference.h"

namespace tintfold {
namespace {

using testing::bgr;
using testing::block_of;
using testing::census_colours;
using testing::colour_at;
using testing::growing_tolerance_selection;
using testing::packed;

// The colours as the census gives them: one row of an image holding each in turn.
colour_set set_of(const std::vector<palette_colour>& colours) {
    std::vector<std::uint8_t> row;
    for (const palette_colour& colour : colours)
        row.insert(row.end(), {colour.blue, colour.green, colour.red});
    const auto width = static_cast<std::uint32_t>(colours.size());
    row.resize(input_stride({width, 1}), 0);
    return census_colours({width, 1}, block_of(row)).colours;
}

// The selection of the colours, which must be what the plain growing-tolerance loop
// chooses; and the tolerance that loop settled at, which the palette alone may not show.
growing_tolerance_selection select(const std::vector<palette_colour>& colours) {
    const colour_set set = set_of(colours);
    const palette chosen = select_palette(set);
    growing_tolerance_selection expected = testing::select_by_growing_tolerance(set.triples());
    EXPECT_EQ(chosen.count, expected.table.count);
    EXPECT_EQ(chosen.slots, expected.table.slots);
    return expected;
}

TEST(CensusColours, ListsEachColourOnceInOrderOfFirstAppearanceSkippingPadding) {
    // 1 x 3 image, rows padded with one byte; the padding bytes (0xAA) would make
    // colours of their own if triples straddled the rows.
    const auto block = block_of({9, 9, 9, 0xAA, 1, 2, 3, 0xAA, 9, 9, 9, 0xAA});
    const census counted = census_colours({1, 3}, block);
    ASSERT_EQ(counted.colours.size(), 2u);
    EXPECT_EQ(colour_at(counted.colours, 0), packed(bgr(9, 9, 9)));
    EXPECT_EQ(colour_at(counted.colours, 1), packed(bgr(1, 2, 3)));
    // Output rows of one index and three padding bytes.
    ASSERT_TRUE(counted.positions);
    EXPECT_EQ(std::vector<std::uint8_t>(counted.positions.data(), counted.positions.data() + 12),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// The census against a plain walk of every pixel: the colours in order of first
// appearance, and for at most 256 of them each pixel's position among them, padding
// zero; no positions beyond 256.
void expect_census_of_walk(std::uint32_t width, std::uint32_t height, const std::vector<packed_colour>& image,
                           const std::string& what) {
    const std::uint32_t padding = input_padding({width, height});
    std::vector<std::uint8_t> bytes;
    std::vector<packed_colour> expected;
    std::vector<std::uint8_t> positions;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const packed_colour colour = image[y * width + x];
            bytes.insert(bytes.end(),
                         {std::uint8_t(colour), std::uint8_t(colour >> 8), std::uint8_t(colour >> 16)});
            const auto at = std::find(expected.begin(), expected.end(), colour);
            positions.push_back(static_cast<std::uint8_t>(at - expected.begin()));
            if (at == expected.end()) expected.push_back(colour);
        }
        bytes.insert(bytes.end(), padding, 0xAA);
        positions.insert(positions.end(), (4 - width % 4) % 4, 0);
    }
    const census counted = census_colours({width, height}, block_of(bytes));
    ASSERT_EQ(counted.colours.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(colour_at(counted.colours, i), expected[i]) << what << " " << i;
    if (expected.size() > 256) {
        EXPECT_FALSE(counted.positions) << what;
    } else {
        ASSERT_TRUE(counted.positions) << what;
        ASSERT_EQ(counted.positions.size(), positions.size()) << what;
        EXPECT_TRUE(std::equal(positions.begin(), positions.end(), counted.positions.data())) << what;
    }
}

TEST(CensusColours, MatchesAWalkOfEveryPixelOnRowsOfAnyWidth) {
    // Rows wide enough for the census to read ahead, and the widths around where it
    // starts to; pools of colours below and above 256, so that colours repeat within
    // and across rows and the 257th comes at any point. 128 x 128 pixels is the
    // largest image kept in the small form, 129 x 128 takes the tables of every colour.
    std::mt19937 rng(5);
    const struct {
        std::uint32_t width, height;
    } shapes[] = {{31, 4}, {33, 4}, {34, 4}, {35, 4}, {101, 4}, {128, 128}, {129, 128}};
    for (const std::size_t pool_size : {24, 256, 300}) {
        std::vector<packed_colour> pool(pool_size);
        for (auto& colour : pool) colour = rng() & 0xFFFFFF;
        for (const auto [width, height] : shapes) {
            std::vector<packed_colour> image(std::size_t{width} * height);
            for (auto& colour : image) colour = pool[rng() % pool_size];
            expect_census_of_walk(width, height, image,
                                  std::to_string(width) + " x " + std::to_string(height) + ", pool " +
                                      std::to_string(pool_size));
        }
    }
}

TEST(CensusColours, GoesOnCollectingFromThe257thColourWhereverItFalls) {
    // Pixels 0 to 256 all differ, later ones repeat them: the 257th colour is pixel 256,
    // the last of the first row, the first of the second, or inside a later one at each
    // place in a step of four pixels (x = 56, 1, 2, 55); in images small enough for the
    // hash table alone, and large enough for the bit table of every colour seen (the
    // 257th still comes among the first 4096 pixels, looked up in the hash table). The
    // first colour is black, the one whose position is 0.
    const struct {
        std::uint32_t width, height;
    } shapes[] = {{257, 2},  {256, 2},  {100, 4},   {85, 4},   {127, 3},   {67, 5},
                  {257, 64}, {256, 65}, {100, 170}, {85, 200}, {127, 130}, {67, 250}};
    for (const auto [width, height] : shapes) {
        std::vector<packed_colour> image(std::size_t{width} * height);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = packed(i <= 256 ? bgr(i % 256, i / 256, 0) : bgr(i % 256, 0, 0));
        expect_census_of_walk(width, height, image, std::to_string(width) + " x " + std::to_string(height));
        // The same with the 257th colour missing: 256 colours, all positions.
        image[256] = image[0];
        expect_census_of_walk(width, height, image,
                              std::to_string(width) + " x " + std::to_string(height) + ", 256 colours");
    }
}

TEST(CensusColours, CountsRowsHandedOverInPiecesAsTheWholeBlock) {
    // Pieces of one row, of a few rows, of all but the last; 24 colours, and 300 with
    // the first half of the rows drawn from 24 of them, so that the 257th comes inside
    // a piece, once the census has moved from its hash table to the table of every
    // colour (after 4096 pixels). While every pixel so far has its position, the rows
    // so far come back from the positions as they were read, padding zero.
    std::mt19937 rng(11);
    for (const std::size_t pool_size : {24, 300}) {
        for (const auto& [width, height] : {std::pair{35u, 20u}, std::pair{130u, 130u}}) {
            const bitmap_geometry geometry{width, height};
            const std::uint32_t padding = input_padding(geometry);
            const std::size_t stride = input_stride(geometry);
            std::vector<packed_colour> pool(pool_size);
            for (auto& colour : pool) colour = rng() & 0xFFFFFF;
            std::vector<std::uint8_t> bytes;
            for (std::uint32_t y = 0; y < height; ++y) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    const packed_colour colour = pool[rng() % (y < height / 2 ? 24 : pool_size)];
                    bytes.insert(bytes.end(), {std::uint8_t(colour), std::uint8_t(colour >> 8),
                                               std::uint8_t(colour >> 16)});
                }
                bytes.insert(bytes.end(), padding, 0xAA);
            }
            const census whole = census_colours(geometry, block_of(bytes));
            for (const std::uint32_t piece : {1u, 3u, height - 1}) {
                const std::string what = std::to_string(width) + " x " + std::to_string(height) + ", pool " +
                                         std::to_string(pool_size) + ", pieces of " + std::to_string(piece);
                colour_census walk(geometry);
                for (std::uint32_t row = 0; row < height; row += piece) {
                    // Each piece in a buffer of its own, as a reader that reuses one would leave it.
                    const std::uint32_t count = std::min(piece, height - row);
                    const std::vector<std::uint8_t> rows(bytes.begin() + row * stride,
                                                         bytes.begin() + (row + count) * stride);
                    walk.count_rows(rows.data(), count);
                    if (!walk.positions_kept()) continue;
                    std::vector<std::uint8_t> told(bytes.size(), 0x55);
                    walk.restore_rows(told.data(), row + count);
                    for (std::uint32_t y = 0; y < row + count; ++y) {
                        std::vector<std::uint8_t> expected(bytes.begin() + y * stride,
                                                           bytes.begin() + y * stride + 3 * width);
                        expected.resize(stride, 0);
                        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), told.begin() + y * stride))
                            << what << ", row " << y;
                    }
                }
                const census counted = walk.finish();
                ASSERT_EQ(counted.colours.size(), whole.colours.size()) << what;
                EXPECT_TRUE(std::ranges::equal(counted.colours.triples(), whole.colours.triples())) << what;
                ASSERT_EQ(static_cast<bool>(counted.positions), static_cast<bool>(whole.positions)) << what;
                if (whole.positions) {
                    EXPECT_TRUE(std::equal(whole.positions.data(),
                                           whole.positions.data() + whole.positions.size(),
                                           counted.positions.data()))
                        << what;
                }
            }
        }
    }
}

TEST(SelectPalette, KeepsEveryColourWhenThereAreAtMost256) {
    growing_tolerance_selection selection = select({bgr(7, 8, 9)});
    EXPECT_EQ(selection.tolerance, 0);
    EXPECT_EQ(selection.table.count, 1u);
    EXPECT_EQ(selection.table.slots[0], bgr(7, 8, 9));
    EXPECT_EQ(selection.table.slots[1], palette_colour{});

    std::vector<palette_colour> colours;
    for (std::uint32_t i = 0; i < 256; ++i) colours.push_back(bgr(i, 255 - i, i / 2));
    selection = select(colours);
    EXPECT_EQ(selection.tolerance, 0);
    ASSERT_EQ(selection.table.count, 256u);
    for (std::uint32_t i = 0; i < 256; ++i) EXPECT_EQ(selection.table.slots[i], bgr(i, 255 - i, i / 2));
}

TEST(SelectPalette, ChoosesWhatTheGrowingToleranceChoosesOnVariedSets) {
    // Sets that settle anywhere from tolerance 1 to the 40s: spread over the cube or
    // in clusters, on few channel levels or any, small and large; each pass of one
    // selection starts from what the last left behind.
    std::mt19937 rng(36);
    const struct {
        std::size_t colours;
        int levels;    // channel values drawn from this many, evenly spread
        int clusters;  // 0: anywhere; else colours within 12 of one of this many centres
    } sets[] = {{257, 256, 0}, {300, 256, 0},  {3000, 256, 0},   {40000, 256, 0},
                {5000, 7, 0},  {3000, 256, 3}, {20000, 256, 40}, {2000, 12, 9}};
    for (const auto& shape : sets) {
        std::vector<palette_colour> centres(static_cast<std::size_t>(std::max(shape.clusters, 1)));
        for (auto& centre : centres) centre = bgr(rng() % 256, rng() % 256, rng() % 256);
        const auto channel_of = [](const palette_colour& c, int ch) {
            return ch == 0 ? c.blue : ch == 1 ? c.green : c.red;
        };
        std::vector<palette_colour> colours;
        for (std::size_t i = 0; i < shape.colours; ++i) {
            std::uint32_t channel[3];
            for (int ch = 0; ch < 3; ++ch) {
                const std::uint32_t any =
                    shape.levels >= 256 ? rng() % 256 : rng() % shape.levels * (255 / (shape.levels - 1));
                const palette_colour& centre = centres[rng() % centres.size()];
                const int near = channel_of(centre, ch) + static_cast<int>(rng() % 25) - 12;
                channel[ch] =
                    shape.clusters == 0 ? any : static_cast<std::uint32_t>(std::clamp(near, 0, 255));
            }
            colours.push_back(bgr(channel[0], channel[1], channel[2]));
        }
        const growing_tolerance_selection selection = select(colours);
        EXPECT_GT(selection.tolerance, 0) << shape.colours << " colours";
    }
}

TEST(SelectPalette, RaisesTheToleranceUntil256SlotsSuffice) {
    // 257 colours: the pass at tolerance 0 fails on the last one; at tolerance 1
    // every even blue value takes a slot and covers its odd neighbours.
    std::vector<palette_colour> colours;
    for (std::uint32_t i = 0; i < 256; ++i) colours.push_back(bgr(i, 0, 0));
    colours.push_back(bgr(0, 1, 0));
    const growing_tolerance_selection selection = select(colours);
    EXPECT_EQ(selection.tolerance, 1);
    const palette& table = selection.table;
    ASSERT_EQ(table.count, 128u);
    for (std::uint32_t s = 0; s < 128; ++s) EXPECT_EQ(table.slots[s], bgr(2 * s, 0, 0));
    EXPECT_EQ(table.slots[128], palette_colour{});
}

TEST(SelectPalette, ClimbsToTolerance42ForAGridOfStep42) {
    // 7^3 = 343 colours 42 apart need tolerance 42: below it every pass fills 256
    // slots. At 42, walked in increasing order, each channel keeps 0, 84, 168, 252.
    // A bound that left out the tolerance itself would settle at 43 with the same slots.
    std::vector<palette_colour> colours;
    for (std::uint32_t blue = 0; blue <= 252; blue += 42)
        for (std::uint32_t green = 0; green <= 252; green += 42)
            for (std::uint32_t red = 0; red <= 252; red += 42) colours.push_back(bgr(blue, green, red));
    const growing_tolerance_selection selection = select(colours);
    EXPECT_EQ(selection.tolerance, 42);
    const palette& table = selection.table;
    ASSERT_EQ(table.count, 64u);
    EXPECT_EQ(table.slots[0], bgr(0, 0, 0));
    EXPECT_EQ(table.slots[1], bgr(0, 0, 84));
    EXPECT_EQ(table.slots[63], bgr(252, 252, 252));
}

TEST(SelectPalette, CoversADifferenceOfExactlyTheTolerance) {
    // 256 colours far apart fill the table at tolerance 0; two extra colours exactly
    // 1 away on one channel then fail it, and tolerance 1 must cover them: the
    // selection stops there with the 256 colours far apart as its slots.
    std::vector<palette_colour> colours;
    for (std::uint32_t i = 0; i < 256; ++i) colours.push_back(bgr(i % 16 * 16, i / 16 * 16, 100));
    colours.push_back(bgr(1, 0, 100));
    colours.push_back(bgr(0, 1, 101));
    const growing_tolerance_selection selection = select(colours);
    EXPECT_EQ(selection.tolerance, 1);
    ASSERT_EQ(selection.table.count, 256u);
    for (std::uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(selection.table.slots[i], bgr(i % 16 * 16, i / 16 * 16, 100)) << i;
}

TEST(SelectPalette, ChoosesWhatLiteralPassesChooseWhereColoursAreMany) {
    // Sets large enough for the passes to keep whole blocks of values, against a literal
    // pass at every tolerance from 0: a smooth field with noise, walked row by row as a
    // photograph is, and every fourth value of each channel scrambled, spread over the
    // cube as the image of every colour is, where the passes try whether their slots
    // cover the cube.
    std::mt19937 rng(7);
    std::vector<bool> seen(std::size_t{1} << 24);
    std::vector<packed_colour> field;
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 400; ++x) {
            const int noise = static_cast<int>(rng() % 9) - 4;
            const auto channel = [&](int v) {
                return static_cast<packed_colour>(std::clamp(v + noise, 0, 255));
            };
            const packed_colour colour =
                channel(x * 255 / 399) | channel(y * 255 / 399) << 8 | channel(128 + (x - y) / 4) << 16;
            if (!seen[colour]) field.push_back(colour);
            seen[colour] = true;
        }
    }
    std::vector<packed_colour> lattice;
    for (packed_colour c = 0; c < packed_colour{1} << 24; ++c) {
        if ((c & 0x030303) == 0) lattice.push_back(c);
    }
    std::shuffle(lattice.begin(), lattice.end(), rng);
    for (const auto& [what, colours] :
         {std::pair{"a smooth field", &field}, std::pair{"a scrambled lattice", &lattice}}) {
        colour_set set(colours->size());
        for (const packed_colour colour : *colours) set.append(colour);
        ASSERT_GE(set.size(), 32768u) << what;
        const palette chosen = select_palette(set);
        const growing_tolerance_selection expected = testing::select_literally(set.triples());
        EXPECT_GT(expected.tolerance, 4) << what;
        EXPECT_EQ(chosen.count, expected.table.count) << what;
        EXPECT_EQ(chosen.slots, expected.table.slots) << what;
    }
}

}  // namespace
}  // namespace tintfold
