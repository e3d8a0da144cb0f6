// The same input gives the same output bytes on every machine and every CPU target:
// each conversion here is compared with a file in tests/golden/, written once by an
// x86-64 build. The cross builds (aarch64 under qemu, Windows under Wine) run the
// same comparisons, so a difference in arithmetic, byte order or library behaviour
// between platforms shows up as a failed test rather than a silently different image.
//
// A missing or different output is saved under golden-actual/ in the build tree, and
// the failure says where, so that it can be compared with `cmp -l` or, for a new
// case, copied into tests/golden/ after checking it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/hwy_targets.h"
#include "tintfold/driver.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

struct golden_case {
    std::string name;  // the output is compared with tests/golden/<name>_8.bmp
    std::vector<std::uint8_t> input;
};

golden_case random_case(const std::string& name, int width, int height, std::uint32_t seed,
                        std::size_t palette_size) {
    return {name, make_bmp24(width, height,
                             random_pixels(static_cast<std::size_t>(width) * height, seed, palette_size))};
}

std::vector<golden_case> golden_cases() {
    const triple red{0, 0, 255}, white{255, 255, 255}, black{0, 0, 0};
    return {
        {"sample", read_file(TINTFOLD_SAMPLE_BMP)},
        {"cat", cat_bmp()},
        {"two_by_two", make_bmp24(2, 2, {red, white, red, black})},
        // Odd widths for every amount of row padding and for the vector kernels' tails.
        random_case("random_7x3", 7, 3, 1, 0),              // 21 colours
        random_case("random_17x7_200", 17, 7, 2, 200),      // under 256: kept exactly
        random_case("random_101x61_256", 101, 61, 5, 256),  // exactly 256
        random_case("random_103x61_257", 103, 61, 6, 257),  // one too many
        random_case("random_37x23", 37, 23, 7, 0),          // hundreds of colours
        random_case("random_257x33", 257, 33, 3, 0),        // thousands
    };
}

// Offset of the first byte where the two differ, or the shorter length.
std::size_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return at;
}

class GoldenOutput : public per_target_test {};

TEST_P(GoldenOutput, MatchesTheCommittedBytes) {
    temp_dir dir;
    const fs::path golden_dir = TINTFOLD_GOLDEN_DIR;
    const fs::path actual_dir = fs::path(TINTFOLD_GOLDEN_ACTUAL_DIR) / hwy::TargetName(GetParam());
    for (const golden_case& c : golden_cases()) {
        const fs::path input = dir / (c.name + ".bmp");
        const std::string output_file = c.name + "_8.bmp";
        write_file(input, c.input);
        std::string lines;
        console out = console::into(lines);
        const std::string input_text = input.string();
        const std::string_view arguments[] = {"tintfold", input_text};
        run_tintfold(arguments, out);
        ASSERT_TRUE(fs::exists(dir / output_file)) << c.name << " was not converted:\n" << lines;
        const auto actual = read_file(dir / output_file);

        const bool have_golden = fs::exists(golden_dir / output_file);
        const auto expected = have_golden ? read_file(golden_dir / output_file) : std::vector<std::uint8_t>{};
        if (have_golden && actual == expected) continue;
        fs::create_directories(actual_dir);
        write_file(actual_dir / output_file, actual);
        if (!have_golden) {
            ADD_FAILURE() << "no " << (golden_dir / output_file) << "; this run's output is "
                          << (actual_dir / output_file);
            continue;
        }
        ADD_FAILURE() << output_file << " differs from the committed bytes from offset "
                      << first_difference(actual, expected) << " (" << actual.size() << " bytes, "
                      << expected.size() << " expected); this run's output is " << (actual_dir / output_file);
    }
}

TINTFOLD_INSTANTIATE_PER_TARGET(GoldenOutput);

}  // namespace
}  // namespace tintfold::testing
