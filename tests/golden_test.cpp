// The same input gives the same output bytes on every machine and every CPU target:
// each input in tests/golden/, NAME.bmp, must convert to the NAME_8.bmp beside it,
// written once by an x86-64 build. The folder is the list of cases: the browser page's
// test and bench/quality/quality.py take the same pairs from it. The cross builds (aarch64
// under qemu, Windows under Wine) run the same comparisons, so a difference in
// arithmetic, byte order or library behaviour between platforms shows up as a failed
// test rather than a silently different image.
//
// A missing or different output is saved under golden-actual/ in the build tree, and
// the failure says where, so that it can be compared with `cmp -l` or, for a new
// input, copied into tests/golden/ after checking it.

#include <gtest/gtest.h>

#include <algorithm>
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

const std::string output_suffix = "_8.bmp";

bool is_output(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.size() >= output_suffix.size() &&
           name.compare(name.size() - output_suffix.size(), output_suffix.size(), output_suffix) == 0;
}

// The inputs of tests/golden/ by name, in order.
std::vector<std::string> golden_inputs() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(TINTFOLD_GOLDEN_DIR)) {
        if (entry.path().extension() == ".bmp" && !is_output(entry.path()))
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(GoldenFiles, EveryOutputHasItsInput) {
    const fs::path golden_dir = TINTFOLD_GOLDEN_DIR;
    std::size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(golden_dir)) {
        if (!is_output(entry.path())) continue;
        ++outputs;
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(fs::exists(golden_dir / (name.substr(0, name.size() - output_suffix.size()) + ".bmp")))
            << name << " has no input beside it";
    }
    EXPECT_GT(outputs, 0u) << "no golden output in " << golden_dir;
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
    const auto inputs = golden_inputs();
    ASSERT_FALSE(inputs.empty()) << "no input in " << golden_dir;
    for (const std::string& name : inputs) {
        const fs::path input = dir / (name + ".bmp");
        const std::string output_file = name + output_suffix;
        write_file(input, read_file(golden_dir / (name + ".bmp")));
        std::string lines;
        console out = console::into(lines);
        const std::string input_text = input.string();
        const std::string_view arguments[] = {"tintfold", input_text};
        run_after_opening(arguments, out);
        ASSERT_TRUE(fs::exists(dir / output_file)) << name << " was not converted:\n" << lines;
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
