// A top-down BMP (a negative height, the top row stored first) shows the same image as
// its bottom-up twin, and must convert to exactly the twin's bytes with the twin's
// report: a census, palette or mapping that walked the rows in stored order would give
// other slots, another palette order or another carry.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

// Converts `bottom_up` and its top-down twin under the same name in two folders, so
// that the reports must be the same line for line; returns the twin's output.
std::vector<std::uint8_t> expect_twin_converts_alike(const std::vector<std::uint8_t>& bottom_up,
                                                     const std::string& what) {
    temp_dir dir;
    fs::create_directory(dir / "bottom_up");
    fs::create_directory(dir / "top_down");
    write_file(dir / "bottom_up" / "image.bmp", bottom_up);
    write_file(dir / "top_down" / "image.bmp", top_down_twin(bottom_up));
    const tool_run up = run_tintfold_exe(dir / "bottom_up", {"image.bmp"}, bounded_memory);
    const tool_run down = run_tintfold_exe(dir / "top_down", {"image.bmp"}, bounded_memory);
    expect_orderly(down, what);
    EXPECT_NE(up.out.find("Finished in"), std::string::npos) << what << ":\n" << up.out;
    EXPECT_EQ(mask_elapsed(down.out), mask_elapsed(up.out)) << what;
    if (!fs::exists(dir / "top_down" / "image_8.bmp")) {
        ADD_FAILURE() << what << " was not converted:\n" << down.out;
        return {};
    }
    const auto output = read_file(dir / "top_down" / "image_8.bmp");
    EXPECT_EQ(output, read_file(dir / "bottom_up" / "image_8.bmp")) << what;
    return output;
}

TEST(TopDown, EachGoldenImageConvertsToItsCommittedBytes) {
    const fs::path golden = TINTFOLD_GOLDEN_DIR;
    std::size_t images = 0;
    for (const auto& entry : fs::directory_iterator(golden)) {
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() != ".bmp" || stem.ends_with("_8")) continue;
        ++images;
        const auto output = expect_twin_converts_alike(read_file(entry.path()), stem);
        EXPECT_EQ(output, read_file(golden / (stem + "_8.bmp"))) << stem;
    }
    EXPECT_GT(images, 0u);
}

TEST(TopDown, OddWidthsConvertAsTheirBottomUpTwins) {
    // Padded rows of 1 and 7 pixels, 257 wider than a palette; one row, a few, and 700,
    // whose 257-pixel rows fill three of the reader's pieces; 200 colours, which the
    // census maps by itself, and a fresh colour at nearly every pixel, which the
    // mapping carries along each row.
    std::uint32_t seed = 1;
    for (const int width : {1, 7, 257}) {
        for (const int height : {1, 6, 700}) {
            for (const std::size_t colours : {std::size_t{200}, std::size_t{0}}) {
                const auto pixels = random_pixels(static_cast<std::size_t>(width) * height, seed++, colours);
                expect_twin_converts_alike(make_bmp24(width, height, pixels),
                                           std::to_string(width) + " x " + std::to_string(height) +
                                               (colours ? ", 200 colours" : ", random colours"));
            }
        }
    }
}

}  // namespace
}  // namespace tintfold::testing
