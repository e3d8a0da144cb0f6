// Every SIMD path this CPU has must give exactly what the scalar path gives: the same
// slots from a cover pass, the same slot numbers from the mapping, the same output
// bytes from the whole conversion.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "colour/cover.h"
#include "colour/map_indices.h"
#include "colour/simd_path.h"
#include "support/bmp_fixture.h"
#include "support/run_tool.h"
#include "tintfold/driver.h"

namespace tintfold {
namespace {

// Puts the active path back when a test ends, whatever it chose.
class path_guard {
  public:
    path_guard() : saved_(active_simd_path()) {}
    ~path_guard() { use_simd_path(saved_); }

  private:
    simd_path saved_;
};

std::vector<simd_path> fast_paths() {
    std::vector<simd_path> paths;
    for (const simd_path path : available_simd_paths()) {
        if (path != simd_path::scalar) paths.push_back(path);
    }
    return paths;
}

TEST(SimdPath, ListsScalarFirstAndSelectsOnlyWhatThisCpuRuns) {
    path_guard guard;
    const auto paths = available_simd_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), simd_path::scalar);
    for (const simd_path path : {simd_path::scalar, simd_path::avx2, simd_path::avx512}) {
        const bool here = std::find(paths.begin(), paths.end(), path) != paths.end();
        const simd_path before = active_simd_path();
        EXPECT_EQ(use_simd_path(path), here) << simd_path_name(path);
        EXPECT_EQ(active_simd_path(), here ? path : before) << simd_path_name(path);
    }
    if (fast_paths().empty()) GTEST_SKIP() << "this CPU has no SIMD path to compare";
}

// Channel values drawn from `levels` evenly spread values: few levels give many equal
// sums, equal distances and repeated colours, which is where search orders go wrong.
std::uint8_t random_channel(std::mt19937& rng, int levels) {
    return static_cast<std::uint8_t>(levels >= 256 ? rng() % 256 : rng() % levels * (255 / (levels - 1)));
}

std::vector<std::uint8_t> random_triples(std::mt19937& rng, std::size_t count, int levels) {
    std::vector<std::uint8_t> triples(3 * count);
    for (auto& channel : triples) channel = random_channel(rng, levels);
    return triples;
}

TEST(CoverPassKernels, MatchTheScalarPassOnEveryPath) {
    path_guard guard;
    std::mt19937 rng(2024);
    const struct {
        std::size_t colours;
        int levels;
    } shapes[] = {{0, 256}, {1, 256}, {63, 256}, {65, 256}, {300, 256}, {5000, 256}, {5000, 7}, {2000, 3}};
    for (const auto& shape : shapes) {
        const auto triples = random_triples(rng, shape.colours, shape.levels);
        for (const int tolerance : {0, 1, 5, 17, 42, 100, 254, 255, 300}) {
            use_simd_path(simd_path::scalar);
            cover_slots expected;
            const bool expected_done = run_cover_pass(triples, tolerance, expected);
            for (const simd_path path : fast_paths()) {
                use_simd_path(path);
                cover_slots slots;
                slots.count = 99;  // a pass must start from an empty table
                const std::string what =
                    std::string(simd_path_name(path)) + " colours " + std::to_string(shape.colours) +
                    " levels " + std::to_string(shape.levels) + " tolerance " + std::to_string(tolerance);
                EXPECT_EQ(run_cover_pass(triples, tolerance, slots), expected_done) << what;
                ASSERT_EQ(slots.count, expected.count) << what;
                for (int ch = 0; ch < 3; ++ch) {
                    EXPECT_EQ(std::memcmp(slots.channel[ch], expected.channel[ch], expected.count), 0)
                        << what;
                }
            }
        }
    }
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

std::vector<std::uint8_t> map_on(simd_path path, const bitmap_geometry& geometry, const pixel_values& pixels,
                                 const palette_table& table) {
    use_simd_path(path);
    std::string lines;
    console out = console::into(lines);
    index_rows indices;
    EXPECT_EQ(map_indices(geometry, pixels, table, out, indices), stage_outcome::continue_run);
    return {indices.data(), indices.data() + indices.size()};
}

TEST(MapKernels, MatchTheScalarMappingOnEveryPath) {
    path_guard guard;
    std::mt19937 rng(77);
    const std::size_t palette_sizes[] = {1, 2, 3, 8, 63, 64, 65, 100, 129, 200, 255, 256};
    const std::uint32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 257};
    // levels 256: any colour; 2 to 5: duplicate slots, equal sums and ties everywhere;
    // 2 with one slot: most pixels are over 254 from it, past the window's byte range.
    const int palette_levels[] = {256, 5, 2};
    std::size_t case_number = 0;
    for (const std::size_t size : palette_sizes) {
        for (const int levels : palette_levels) {
            const palette_table table = random_palette(rng, size, levels);
            const std::uint32_t width = widths[case_number % std::size(widths)];
            const std::uint32_t height = 1 + case_number % 9;  // groups of rows and the rows left over
            ++case_number;
            const bitmap_geometry geometry{width, height, 24, row_padding(std::uint64_t{3} * width)};
            pixel_values pixels = pixel_values::allocate((3 * width + geometry.row_padding_in) * height);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                // Mostly any value; sometimes the extremes, to drive the carry into the clamp.
                const std::uint32_t v = rng();
                pixels.data()[i] = static_cast<std::uint8_t>(v % 4 == 0 ? (v >> 8) % 2 * 255 : v >> 8);
            }
            const auto expected = map_on(simd_path::scalar, geometry, pixels, table);
            for (const simd_path path : fast_paths()) {
                EXPECT_EQ(map_on(path, geometry, pixels, table), expected)
                    << simd_path_name(path) << " palette " << size << " levels " << levels << " width "
                    << width << " height " << height;
            }
        }
    }
}

TEST(MapKernels, MatchTheScalarMappingOnImagesMadeOfThePalettesOwnColours) {
    // Pixels that are slot colours arrive with no carry and have an exact slot, the
    // lowest of equal ones; now and then a colour from elsewhere starts a carry that
    // has to die out again. Few levels give duplicate slots and long runs of equal
    // sums, so a pixel's colour may also lie at the edge of, or past, its window.
    path_guard guard;
    std::mt19937 rng(2024);
    const std::size_t palette_sizes[] = {1, 7, 64, 65, 200, 256};
    const int palette_levels[] = {256, 6, 3, 2};
    for (const std::size_t size : palette_sizes) {
        for (const int levels : palette_levels) {
            const palette_table table = random_palette(rng, size, levels);
            const std::uint32_t width = 300, height = 5;
            const bitmap_geometry geometry{width, height, 24, row_padding(std::uint64_t{3} * width)};
            pixel_values pixels = pixel_values::allocate((3 * width + geometry.row_padding_in) * height);
            for (std::uint32_t y = 0; y < height; ++y) {
                std::uint8_t* p = pixels.data() + y * (3 * width + geometry.row_padding_in);
                for (std::uint32_t x = 0; x < width; ++x, p += 3) {
                    const bool stranger = rng() % 64 == 0;
                    const my_pal& slot = table.slots[rng() % size];
                    p[0] = static_cast<std::uint8_t>(stranger ? rng() : slot.r);
                    p[1] = static_cast<std::uint8_t>(stranger ? rng() : slot.g);
                    p[2] = static_cast<std::uint8_t>(stranger ? rng() : slot.b);
                }
            }
            const auto expected = map_on(simd_path::scalar, geometry, pixels, table);
            for (const simd_path path : fast_paths()) {
                EXPECT_EQ(map_on(path, geometry, pixels, table), expected)
                    << simd_path_name(path) << " palette " << size << " levels " << levels;
            }
        }
    }
}

TEST(MapKernels, BreakTiesTowardsTheLowestSlotEvenWhenItsSumIsFarther) {
    // The pixel (90, 90, 90), sum 270. Slot 0, (180, 90, 90), is 90 away with sum 360;
    // the last slot, (135, 45, 90), is also 90 away with sum 270. Between them, 150
    // slots with sums from 200 to 340 that are all further away fill the sum order
    // around the pixel, so a search that starts near the pixel's sum meets the last
    // slot first and must still find slot 0.
    path_guard guard;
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

    const bitmap_geometry geometry{1, 1, 24, 1};
    pixel_values pixels = pixel_values::allocate(4);
    const std::uint8_t pixel[4] = {90, 90, 90, 0};
    std::memcpy(pixels.data(), pixel, 4);
    for (const simd_path path : available_simd_paths()) {
        EXPECT_EQ(map_on(path, geometry, pixels, table)[0], 0) << simd_path_name(path);
    }
}

TEST(WholeConversion, WritesTheSameBytesOnEveryPath) {
    path_guard guard;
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
        const std::string output = input.substr(0, input.size() - 4) + "_8.bmp";
        const std::vector<std::string_view> arguments{"tintfold", input};

        std::string expected_lines;
        use_simd_path(simd_path::scalar);
        console scalar_out = console::into(expected_lines);
        run_tintfold(arguments, scalar_out);
        const auto expected = testing::read_file(output);
        ASSERT_GT(expected.size(), 54u) << image.name;
        for (const simd_path path : fast_paths()) {
            std::filesystem::remove(output);
            use_simd_path(path);
            std::string lines;
            console out = console::into(lines);
            run_tintfold(arguments, out);
            EXPECT_EQ(testing::mask_elapsed(lines), testing::mask_elapsed(expected_lines))
                << simd_path_name(path);
            EXPECT_EQ(testing::read_file(output), expected) << image.name << " on " << simd_path_name(path);
        }
    }
}

}  // namespace
}  // namespace tintfold
