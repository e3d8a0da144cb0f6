// The mapping stage on every CPU target this build compiled: its worked examples, and
// exactly what the literal slot-by-slot search gives, row by row and in the output of
// the whole conversion.

#include "colour/map_indices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bitmap/byte_source.h"
#include "bitmap/image_sink.h"
#include "colour/palette_search.h"
#include "support/bmp_fixture.h"
#include "support/colour_fixture.h"
#include "support/hwy_targets.h"
#include "support/map_reference.h"
#include "tintfold/convert.h"

namespace tintfold {
namespace {

using testing::block_of;
using testing::map_indices_literally;
using testing::table_of;

// Channel values drawn from `levels` evenly spread values: few levels give many equal
// sums, equal distances and repeated colours, which is where search orders go wrong.
std::uint8_t random_channel(std::mt19937& rng, int levels) {
    return static_cast<std::uint8_t>(levels >= 256 ? rng() % 256 : rng() % levels * (255 / (levels - 1)));
}

palette random_palette(std::mt19937& rng, std::size_t count, int levels) {
    palette table;
    for (std::size_t s = 0; s < count; ++s) {
        table.slots[s] = {random_channel(rng, levels), random_channel(rng, levels),
                          random_channel(rng, levels)};
    }
    table.count = count;
    return table;
}

// The stage itself, on whichever target the test made current; and the search both
// with the tables by bucket and colour cell and without them, which the image's size
// chooses between, each giving the same rows.
std::vector<std::uint8_t> map_on_target(const bitmap_geometry& geometry, const pixel_values& pixels,
                                        const palette& table) {
    const index_rows indices = map_indices(geometry, pixels, table);
    EXPECT_TRUE(indices);
    const std::vector<std::uint8_t> result(indices.data(), indices.data() + indices.size());
    for (const std::size_t said : {std::size_t{0}, mapping::palette_search::tables_from_pixels}) {
        std::vector<std::uint8_t> forced(result.size(), 0);
        const auto search = std::make_unique<mapping::palette_search>();
        mapping::prepare_palette_search(table, *search, said);
        mapping::map_rows(*search, {pixels.data(), input_stride(geometry), forced.data(),
                                    output_stride(geometry), geometry.width, geometry.height});
        EXPECT_EQ(forced, result) << (search->tables ? "with the tables" : "without them");
    }
    return result;
}

class MapIndices : public testing::per_target_test {};

// The stage on whichever target the test made current.
std::vector<std::uint8_t> map_stage(const bitmap_geometry& geometry, const std::vector<std::uint8_t>& bytes,
                                    const palette& table) {
    return map_on_target(geometry, block_of(bytes), table);
}

TEST_P(MapIndices, CarriesTheWholeDifferenceToTheNextPixel) {
    const struct {
        const char* what;
        std::vector<palette_colour> palette;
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
        EXPECT_EQ(map_stage(bitmap_geometry{4, 1}, c.row, table_of(c.palette)), c.indices) << c.what;
    }
}

TEST_P(MapIndices, StartsEveryRowWithoutCarryAndPadsOutputRows) {
    // 2 x 2: input rows of 6 bytes plus 2 padding bytes, output rows of 2 plus 2. The
    // first row leaves a carry of -55; the second row must not start with it.
    const auto table = table_of({{0, 0, 0}, {255, 255, 255}});
    const auto result = map_stage(bitmap_geometry{2, 2},
                                  {100, 100, 100, 100, 100, 100, 9, 9,  //
                                   150, 150, 150, 150, 150, 150, 9, 9},
                                  table);
    EXPECT_EQ(result, (std::vector<std::uint8_t>{0, 1, 0, 0, 1, 0, 0, 0}));
}

TEST_P(MapIndices, IsLosslessWhenThePaletteHoldsEveryColour) {
    const auto table = table_of({{1, 2, 3}, {5, 6, 7}, {200, 0, 9}});
    const auto result = map_stage(bitmap_geometry{3, 1}, {5, 6, 7, 1, 2, 3, 200, 0, 9, 0, 0, 0}, table);
    EXPECT_EQ(result, (std::vector<std::uint8_t>{1, 0, 2, 0}));
}

TEST_P(MapIndices, MatchTheLiteralSearchOnRandomPalettesAndImages) {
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
            const palette table = random_palette(rng, size, levels);
            first_windows.insert(testing::first_window_of(table));
            const std::uint32_t width = widths[case_number % std::size(widths)];
            const std::uint32_t height = 1 + case_number % 9;  // groups of rows and the rows left over
            ++case_number;
            const bitmap_geometry geometry{width, height};
            byte_block filled = byte_block::allocate(input_stride(geometry) * height);
            for (std::size_t i = 0; i < filled.size(); ++i) {
                // Mostly any value; sometimes the extremes, to drive the carry into the clamp.
                const std::uint32_t v = rng();
                filled.data()[i] = static_cast<std::uint8_t>(v % 4 == 0 ? (v >> 8) % 2 * 255 : v >> 8);
            }
            const pixel_values pixels(std::move(filled));
            EXPECT_EQ(map_on_target(geometry, pixels, table), map_indices_literally(geometry, pixels, table))
                << "palette " << size << " levels " << levels << " width " << width << " height " << height;
        }
    }
    // Palettes spread over the whole cube get the wide first window, clustered ones the
    // narrow one: both searches have been compared.
    EXPECT_EQ(first_windows, (std::set<std::size_t>{32, 64}));
}

TEST_P(MapIndices, MatchTheLiteralSearchOnImagesMadeOfThePalettesOwnColours) {
    // Pixels that are slot colours arrive with no carry and have an exact slot, the
    // lowest of equal ones; now and then a colour from elsewhere starts a carry that
    // has to die out again. Few levels give duplicate slots and long runs of equal
    // sums, so a pixel's colour may also lie at the edge of, or past, its first window.
    std::mt19937 rng(2024);
    const std::size_t palette_sizes[] = {1, 7, 64, 65, 200, 256};
    const int palette_levels[] = {256, 6, 3, 2};
    for (const std::size_t size : palette_sizes) {
        for (const int levels : palette_levels) {
            const palette table = random_palette(rng, size, levels);
            // Rows 0 to 7 all palette colours, so that every kernel's first group (2, 6
            // or 8 rows) is looked up whole; the strangers from row 8 on send the rest
            // to the search, and row 16 is left over after whole groups.
            const bitmap_geometry geometry{300, 17};
            byte_block filled = byte_block::allocate(input_stride(geometry) * geometry.height);
            std::memset(filled.data(), 0, filled.size());
            for (std::uint32_t y = 0; y < geometry.height; ++y) {
                std::uint8_t* p = filled.data() + y * input_stride(geometry);
                for (std::uint32_t x = 0; x < geometry.width; ++x, p += 3) {
                    const bool stranger = y >= 8 && rng() % 64 == 0;
                    const palette_colour& slot = table.slots[rng() % size];
                    p[0] = static_cast<std::uint8_t>(stranger ? rng() : slot.blue);
                    p[1] = static_cast<std::uint8_t>(stranger ? rng() : slot.green);
                    p[2] = static_cast<std::uint8_t>(stranger ? rng() : slot.red);
                }
            }
            const pixel_values pixels(std::move(filled));
            EXPECT_EQ(map_on_target(geometry, pixels, table), map_indices_literally(geometry, pixels, table))
                << "palette " << size << " levels " << levels;
        }
    }
}

// A palette of the given colours, then for each {count, low, high} of `drawn` that many
// more with every channel drawn from [low, high).
palette palette_of(std::vector<palette_colour> colours, std::initializer_list<std::array<int, 3>> drawn,
                   std::mt19937& rng) {
    for (const auto& [count, low, high] : drawn) {
        // Clang 14 cannot capture structured bindings.
        const auto channel = [&rng, low = low, high = high] {
            return static_cast<std::uint8_t>(low + static_cast<int>(rng() % (high - low)));
        };
        for (int i = 0; i < count; ++i) colours.push_back({channel(), channel(), channel()});
    }
    return table_of(colours);
}

TEST_P(MapIndices, MatchTheLiteralSearchWhereTheBordersOfSlotsCrossTheColourCells) {
    // Most pixels take their slot from a few listed for a small box of colours around the
    // wanted one. Here the palettes put the borders between slots, and the boxes where
    // two slots are equally near, across those boxes and along their edges.
    std::mt19937 rng(36);
    std::vector<palette_colour> edges;
    for (const int v : {0, 3, 4, 7, 8, 247, 248, 251, 252, 255})
        edges.push_back(
            {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v)});
    const struct {
        const char* what;
        palette table;
    } cases[] = {
        {"one slot", palette_of({{128, 128, 128}}, {}, rng)},
        // Every colour with blue and green at 22 or more is as near to one as to the
        // other: the lower slot takes it, whichever that is, from the middle of a box on.
        {"tie, lower first", palette_of({{22, 0, 0}, {0, 22, 0}, {200, 200, 200}}, {}, rng)},
        {"tie, lower second", palette_of({{0, 22, 0}, {22, 0, 0}, {200, 200, 200}}, {}, rng)},
        {"channels at the boxes' edges and the cube's", palette_of(edges, {{20, 0, 256}}, rng)},
        // Slots closer together than a box is wide: more of them can be nearest in one
        // box than a box lists.
        {"64 slots in 4 values", palette_of({}, {{64, 100, 104}}, rng)},
        {"256 slots in 40 values", palette_of({}, {{256, 90, 130}}, rng)},
        {"256 slots anywhere", palette_of({}, {{256, 0, 256}}, rng)},
        {"200 anywhere and 20 in 8 values", palette_of({}, {{200, 0, 256}, {20, 64, 72}}, rng)},
    };
    std::set<std::size_t> first_windows;
    for (const auto& [what, table] : cases) {
        first_windows.insert(testing::first_window_of(table));
        // One pixel a row: each colour is wanted as it is. Random colours, and those a
        // few values either side of each slot.
        std::vector<std::uint8_t> column;
        const auto add = [&](int blue, int green, int red) {
            for (const int v : {blue, green, red})
                column.push_back(static_cast<std::uint8_t>(std::clamp(v, 0, 255)));
            column.push_back(0);
        };
        for (int i = 0; i < 2000; ++i)
            add(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256));
        for (std::size_t s = 0; s < table.count; ++s) {
            const palette_colour& slot = table.slots[s];
            for (int i = 0; i < 16; ++i) {
                const auto near = [&](int v) { return v + static_cast<int>(rng() % 19) - 9; };
                add(near(slot.blue), near(slot.green), near(slot.red));
            }
        }
        const bitmap_geometry column_geometry{1, static_cast<std::uint32_t>(column.size() / 4)};
        const pixel_values column_pixels = block_of(column);
        EXPECT_EQ(map_on_target(column_geometry, column_pixels, table),
                  map_indices_literally(column_geometry, column_pixels, table))
            << what << ", uncarried";
        // And carried: rows of random colours, the extremes now and then.
        const bitmap_geometry geometry{257, 9};
        byte_block filled = byte_block::allocate(input_stride(geometry) * geometry.height);
        for (std::size_t i = 0; i < filled.size(); ++i) {
            const std::uint32_t v = rng();
            filled.data()[i] = static_cast<std::uint8_t>(v % 8 == 0 ? (v >> 8) % 2 * 255 : v >> 8);
        }
        const pixel_values pixels(std::move(filled));
        EXPECT_EQ(map_on_target(geometry, pixels, table), map_indices_literally(geometry, pixels, table))
            << what << ", carried";
    }
    EXPECT_EQ(first_windows, (std::set<std::size_t>{32, 64}));
}

TEST_P(MapIndices, FindTheNearestSlotWhereSumsMislead) {
    const struct {
        const char* what;
        std::vector<palette_colour> palette;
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
        const bitmap_geometry geometry{width, 1};
        std::vector<std::uint8_t> bytes = c.row;
        bytes.resize(input_stride(geometry), 0);
        std::vector<std::uint8_t> expected = c.indices;
        expected.resize(output_stride(geometry), 0);
        const pixel_values pixels = block_of(bytes);
        EXPECT_EQ(map_indices_literally(geometry, pixels, table_of(c.palette)), expected) << c.what;
        EXPECT_EQ(map_on_target(geometry, pixels, table_of(c.palette)), expected) << c.what;
    }
}

TEST_P(MapIndices, BreakTiesTowardsTheLowestSlotEvenWhenItsSumIsFarther) {
    // The pixel (90, 90, 90), sum 270. Slot 0, (180, 90, 90), is 90 away with sum 360;
    // the last slot, (135, 45, 90), is also 90 away with sum 270. Between them, 150
    // slots with sums from 200 to 340 that are all further away fill the sum order
    // around the pixel, so a search that starts near the pixel's sum meets the last
    // slot first and must still find slot 0.
    std::mt19937 rng(3);
    palette table;
    table.slots[table.count++] = {180, 90, 90};
    while (table.count < 151) {
        const int a = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
        const int c = 200 + static_cast<int>(rng() % 141) - a - b;
        if (c < 0 || c > 255 || std::abs(a - 90) + std::abs(b - 90) + std::abs(c - 90) <= 90) continue;
        table.slots[table.count++] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                      static_cast<std::uint8_t>(c)};
    }
    table.slots[table.count++] = {135, 45, 90};

    const pixel_values pixels = block_of({90, 90, 90, 0});
    EXPECT_EQ(map_on_target(bitmap_geometry{1, 1}, pixels, table)[0], 0);
}

TEST_P(MapIndices, MatchTheLiteralSearchOnEitherSideOfTheSizeThatMakesTheTables) {
    // The same palettes on a small image, mapped by the window by channel sum alone, and
    // on one just large enough for the tables: slots close together, and spread over the
    // cube.
    std::mt19937 rng(1200);
    const struct {
        const char* what;
        palette table;
    } palettes[] = {{"close together", palette_of({}, {{64, 60, 180}}, rng)},
                    {"spread", palette_of({}, {{200, 0, 256}}, rng)}};
    const bitmap_geometry small{97, 61}, large{1000, 1000};
    static_assert(97 * 61 < mapping::palette_search::tables_from_pixels &&
                  1000 * 1000 == mapping::palette_search::tables_from_pixels);
    byte_block filled = byte_block::allocate(input_stride(large) * large.height);
    for (std::size_t i = 0; i < filled.size(); ++i) {
        const std::uint32_t v = rng();
        filled.data()[i] = static_cast<std::uint8_t>(v % 8 == 0 ? (v >> 8) % 2 * 255 : v >> 8);
    }
    const pixel_values pixels(std::move(filled));
    // Every `step`-th row of the large image, cut to `width`.
    const auto rows_of = [&](std::uint32_t width, std::uint32_t height, std::uint32_t step) {
        const bitmap_geometry geometry{width, height};
        byte_block rows = byte_block::allocate(input_stride(geometry) * height);
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(rows.data() + y * input_stride(geometry),
                        pixels.data() + y * step * input_stride(large), input_stride(geometry));
        return pixel_values(std::move(rows));
    };
    const pixel_values small_pixels = rows_of(small.width, small.height, 1);
    // Rows carry nothing to each other, so the large image's every 7th row, which meets
    // every place in the kernels' groups of rows, is held against the literal search of
    // those rows alone.
    constexpr std::uint32_t step = 7;
    const bitmap_geometry checked{large.width, (large.height + step - 1) / step};
    const pixel_values checked_pixels = rows_of(checked.width, checked.height, step);
    std::set<std::size_t> first_windows;
    for (const auto& [what, table] : palettes) {
        first_windows.insert(testing::first_window_of(table));
        const index_rows small_indices = map_indices(small, small_pixels, table);
        ASSERT_TRUE(small_indices);
        EXPECT_EQ(
            std::vector<std::uint8_t>(small_indices.data(), small_indices.data() + small_indices.size()),
            map_indices_literally(small, small_pixels, table))
            << what << ", small";
        const index_rows large_indices = map_indices(large, pixels, table);
        ASSERT_TRUE(large_indices);
        const std::vector<std::uint8_t> expected = map_indices_literally(checked, checked_pixels, table);
        const std::size_t stride = output_stride(large);
        std::size_t rows_differing = 0;
        for (std::uint32_t k = 0; k < checked.height; ++k) {
            rows_differing += !std::equal(expected.begin() + k * stride, expected.begin() + (k + 1) * stride,
                                          large_indices.data() + k * step * stride);
        }
        EXPECT_EQ(rows_differing, 0u) << what << ", large";
    }
    EXPECT_EQ(first_windows, (std::set<std::size_t>{32, 64}));
}

TINTFOLD_INSTANTIATE_PER_TARGET(MapIndices);

class WholeConversion : public testing::per_target_test {};

TEST_P(WholeConversion, WritesWhatTheLiteralSearchWouldWrite) {
    // The first `few_rows` rows stored draw on `palette_size` colours, the rest on all.
    // The reader hands the census pieces of about 256 KiB, rows of 3000 bytes 87 at a
    // time, and keeps none of them while every pixel has its position: the 257th colour
    // in the third piece, or in the last row, makes it take the rows before back from
    // the census.
    const struct {
        const char* name;
        int width, height;
        std::size_t palette_size;
        int few_rows;
    } images[] = {
        {"many.bmp", 61, 37, 0, 37},   // over 256 colours: the selection climbs
        {"few.bmp", 45, 13, 200, 13},  // lossless
        {"tiny.bmp", 1, 1, 0, 1},          {"third.bmp", 1000, 300, 200, 200},
        {"last.bmp", 1000, 300, 200, 299}, {"tall.bmp", 1000, 300, 250, 300},  // lossless in every piece
    };
    for (const auto& image : images) {
        auto drawn = testing::random_pixels(std::size_t(image.width) * image.few_rows, 5, image.palette_size);
        const auto rest =
            testing::random_pixels(std::size_t(image.width) * (image.height - image.few_rows), 6);
        drawn.insert(drawn.end(), rest.begin(), rest.end());
        const auto bytes = testing::make_bmp24(image.width, image.height, drawn);
        std::string lines;
        console out = console::into(lines);
        memory_source source(bytes);
        memory_sink sink;
        ASSERT_EQ(convert(image.name, source, sink, out, std::chrono::steady_clock::now()).outcome,
                  run_outcome::converted)
            << image.name;
        const std::vector<std::uint8_t>& written = sink.bytes();

        // The rows the literal search makes of the input's pixels with the palette the
        // conversion wrote.
        const auto u32_at = [](const std::vector<std::uint8_t>& b, std::size_t at) {
            return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
                   std::uint32_t{b[at + 3]} << 24;
        };
        ASSERT_GE(written.size(), 54u) << image.name;
        const std::uint32_t index_offset = u32_at(written, 10);
        palette colours;
        for (std::size_t at = 54; at + 4 <= index_offset; at += 4)
            colours.slots[colours.count++] = {written[at], written[at + 1], written[at + 2]};
        const bitmap_geometry geometry = bitmap_geometry{static_cast<std::uint32_t>(image.width),
                                                         static_cast<std::uint32_t>(image.height)};
        const pixel_values pixels = block_of({bytes.begin() + u32_at(bytes, 10), bytes.end()});
        const std::vector<std::uint8_t> rows = map_indices_literally(geometry, pixels, colours);
        ASSERT_EQ(written.size(), index_offset + rows.size()) << image.name;
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), written.begin() + index_offset)) << image.name;
    }
}

TINTFOLD_INSTANTIATE_PER_TARGET(WholeConversion);

}  // namespace
}  // namespace tintfold
