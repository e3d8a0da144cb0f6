/*
 * Pins down, character for character, what the tool tells its user: lines for failed saves, the
 * elapsed time, the window that stays open for dropped files, and the facts a conversion returns
 * beside its text. Output is captured by a console that writes into a string, which the tests then
 * compare. The lower half runs real conversions in temporary folders. There the expected text is
 * mostly built by running each file alone, and both sides go through the same masking, since
 * elapsed times differ from run to run.
 */
#include "tintfold/report.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "support/bmp_fixture.h"
#include "support/refusals.h"
#include "support/run_tool.h"
#include "tintfold/convert.h"
#include "tintfold/driver.h"

namespace tintfold {
namespace {

namespace fs = std::filesystem;
using testing::opening_lines;

TEST(SaveFailedLine, NamesTheStepTheOutputAndTheSystemsReason) {
    const struct {
        save_step step;
        const char* line;
    } cases[] = {
        {save_step::open, "Error saving file: open out/cat_8.bmp: Permission denied\n"},
        {save_step::write, "Error saving file: write out/cat_8.bmp: Permission denied\n"},
        {save_step::sync, "Error saving file: sync out/cat_8.bmp: Permission denied\n"},
        {save_step::chown, "Error saving file: chown out/cat_8.bmp: Permission denied\n"},
        {save_step::chmod, "Error saving file: chmod out/cat_8.bmp: Permission denied\n"},
        {save_step::getxattr, "Error saving file: getxattr out/cat_8.bmp: Permission denied\n"},
        {save_step::setxattr, "Error saving file: setxattr out/cat_8.bmp: Permission denied\n"},
        {save_step::close, "Error saving file: close out/cat_8.bmp: Permission denied\n"},
        {save_step::link, "Error saving file: link out/cat_8.bmp: Permission denied\n"},
        {save_step::rename, "Error saving file: rename out/cat_8.bmp: Permission denied\n"},
        {save_step::remove, "Error saving file: remove out/cat_8.bmp: Permission denied\n"},
    };
    for (const auto& c : cases) {
        std::string printed;
        console out = console::into(printed);
        // The failure is built by hand, so no save has to go wrong: the step picks the word after
        // "Error saving file:", and the message is printed as given.
        const save_failure failure{c.step, {platform::os_error::failure::other, "Permission denied"}};
        report::save_failed(out, "out/cat_8.bmp", failure);
        EXPECT_EQ(printed, c.line);
    }
    // A temporary file that could not be removed afterwards is named in a line of its own.
    std::string printed;
    // A fresh string and console, so that the comparison below sees only this failure's two lines.
    console out = console::into(printed);
    save_failure failure{save_step::rename, {platform::os_error::failure::other, "Input/output error"}};
    // A name here brings the second line, which says "remove" although the failed step was the
    // rename, and takes its reason from not_removed instead of the first error.
    failure.left_behind = "out/cat_8.bmp.tintfold-1f2e3d4c.tmp";
    failure.not_removed = {platform::os_error::failure::other, "Operation not permitted"};
    report::save_failed(out, "out/cat_8.bmp", failure);
    EXPECT_EQ(printed,
              "Error saving file: rename out/cat_8.bmp: Input/output error\n"
              "Error saving file: remove out/cat_8.bmp.tintfold-1f2e3d4c.tmp: Operation not permitted\n");
}

// Below a minute a single unit carries the decimals, without trailing zeros. From a minute up the
// smaller units follow even when they are zero, as in 1h0m0s.
TEST(TimeLine, GivesExactDigitsInTheLargestFittingUnit) {
    const struct {
        std::int64_t ns;
        const char* text;
    } cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {999, "999ns"},
        {1'000, "1\u00b5s"},
        {1'500, "1.5\u00b5s"},
        {999'999, "999.999\u00b5s"},
        {250'000'000, "250ms"},
        {1'000'001, "1.000001ms"},
        {12'500'000, "12.5ms"},
        {2'500'000'000, "2.5s"},
        {1'000'000'001, "1.000000001s"},
        {61'000'000'000, "1m1s"},
        {3'600'000'000'000, "1h0m0s"},
        {3'661'500'000'000, "1h1m1.5s"},
        {-1'500, "-1.5\u00b5s"},
        {-61'000'000'000, "-1m1s"},
        // The longest there is, which must fit the line's fixed room.
        {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    // For example, 3'661'500'000'000 ns is 3661.5 s: one hour leaves 61.5 s, one minute leaves 1.5
    // s, hence 1h1m1.5s. The smallest value has no positive counterpart in 64 signed bits, so its
    // sign cannot be dropped by plain negation.
    for (const auto& c : cases) {
        std::string printed;
        console out = console::into(printed);
        report::finished(out, std::chrono::nanoseconds(c.ns));
        // The whole text is compared, so this also holds the time line to ending without a
        // newline, which the window tests below build on.
        EXPECT_EQ(printed, "Finished in " + std::string(c.text)) << c.ns;
    }
    // The micro sign travels as the two UTF-8 bytes C2 B5.
    std::string printed;
    console out = console::into(printed);
    report::finished(out, std::chrono::nanoseconds(1'500));
    EXPECT_EQ(printed, "Finished in 1.5\xC2\xB5s");
}

// An empty optional means the run never accepted or never reached that figure, which differs from
// a figure of zero.
TEST(ConversionFacts, HoldTheFiguresTheReportPrintsAndNoneItDoesNot) {
    using std::nullopt;
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        run_outcome outcome;
        std::vector<failure_reason> reasons;
        std::optional<std::uint32_t> width, bits_per_pixel;
        std::optional<std::uint64_t> colours_found;
        std::optional<std::uint32_t> palette_size;
    } cases[] = {
        {"cat.bmp", testing::cat_bmp(), run_outcome::converted, {}, 5, 24, 3, 3},
        // Refused headers: the field that was wrong, but no resolution the run accepted.
        {"bits_32",
         testing::refusal_named("bits_32").file,
         run_outcome::refused,
         {failure_reason::not_24_bit},
         nullopt,
         32,
         nullopt,
         nullopt},
        // A missing pixel block: the resolution was printed, the colours never were.
        {"headers_only",
         testing::refusal_named("headers_only").file,
         run_outcome::failed,
         {failure_reason::no_pixels},
         5,
         24,
         nullopt,
         nullopt},
        {"signature_XM",
         testing::refusal_named("signature_XM").file,
         run_outcome::refused,
         {failure_reason::not_a_bitmap},
         nullopt,
         nullopt,
         nullopt,
         nullopt},
    };
    for (const auto& c : cases) {
        memory_source source(c.file);
        memory_sink sink;
        std::string printed;
        console out = console::into(printed);
        // The clock's start is handed in by the caller. The facts are checked here, not the
        // printed text, so the time needs no masking.
        const conversion_facts facts = convert("x.bmp", source, sink, out, std::chrono::steady_clock::now());
        EXPECT_EQ(facts.outcome, c.outcome) << c.what;
        // Only the first reason_count entries count as reasons. The parentheses matter: braces
        // would make a vector of two iterators instead of copying the range.
        EXPECT_EQ(std::vector(facts.reasons.begin(), facts.reasons.begin() + facts.reason_count), c.reasons)
            << c.what;
        EXPECT_EQ(facts.width, c.width) << c.what;
        // Height has no column of its own: the rows that give a width are both 2 pixels high, and
        // where the width is missing the height must be too.
        EXPECT_EQ(facts.height, c.width ? std::optional<std::uint32_t>(2) : nullopt) << c.what;
        EXPECT_EQ(facts.bits_per_pixel, c.bits_per_pixel) << c.what;
        EXPECT_EQ(facts.colours_found, c.colours_found) << c.what;
        EXPECT_EQ(facts.palette_size, c.palette_size) << c.what;
    }
}

// Every time line's figure as "<time>".
std::string masked(const std::string& printed) {
    // The longer forms need their own alternatives: in "1m1.5s" the digits take "1", "ms" and "s"
    // fail, and "m[0-9.]+s" takes the rest. The micro sign is two bytes, so it must stay outside a
    // bracket class, which would match one byte only.
    static const std::regex elapsed("Finished in [0-9.]+(ns|\u00b5s|ms|s|m[0-9.]+s|h[0-9]+m[0-9.]+s)");
    return std::regex_replace(printed, elapsed, "Finished in <time>");
}

// What a command line with the one name prints, from the opening on.
std::string alone(std::string_view name) {
    std::string printed;
    console out = console::into(printed);
    // Printed here because run_after_opening starts after it. The file is really converted, so a
    // good one leaves its _8.bmp output behind.
    report::opening(out);
    const std::string_view arguments[] = {"tintfold", name};
    run_after_opening(arguments, out);
    return masked(printed);
}

TEST(OwnWindow, EachOfSeveralFilesIsHeadedByItsNameAndTheFailuresAreSummedUp) {
    // Files dropped at once: one that converts, one that does not exist, a folder and a
    // file the reader refuses. Each part of the window is what the file alone prints,
    // after a line with its name, so that a failure that cannot name the file (the
    // open failed) is still told apart; the last line names each that did not convert.
    testing::temp_dir dir;
    testing::write_file(dir / "cat.bmp", testing::cat_bmp());
    fs::create_directory(dir / "folder.bmp");
    testing::write_file(dir / "refused.bmp", {'G', 'I', 'F'});
    const std::string names[] = {(dir / "cat.bmp").string(), (dir / "missing.bmp").string(),
                                 (dir / "folder.bmp").string(), (dir / "refused.bmp").string()};
    // The "-v" among the names must get no heading and no place in the count, which stays at 4
    // files. The views point into names, which has to outlive them.
    const std::vector<std::string_view> arguments = {"tintfold", names[0], "-v",
                                                     names[1],   names[2], names[3]};
    std::string expected;
    const char* shown[] = {"cat.bmp", "missing.bmp", "folder.bmp", "refused.bmp"};
    for (std::size_t i = 0; i < 4; ++i) {
        std::string part = alone(names[i]);
        // Clears what the run alone saved, so that finding cat_8.bmp at the end proves the window
        // run made it. Where there is no such file, remove does nothing.
        fs::remove(dir / "cat_8.bmp");
        // Keeps one blank line between parts: text that ends in a time line lacks its newline and
        // needs two, other text needs one.
        if (i > 0) expected += expected.ends_with('\n') ? "\n" : "\n\n";
        expected += "--- " + std::string(shown[i]) + "\n" + part;
    }
    expected += expected.ends_with('\n') ? "\n" : "\n\n";
    expected += "4 files: 1 converted, 3 not converted: missing.bmp, folder.bmp, refused.bmp\n";

    std::string printed;
    console out = console::into(printed);
    run_in_own_window(arguments, out);
    EXPECT_EQ(masked(printed), expected);
    EXPECT_TRUE(fs::exists(dir / "cat_8.bmp"));
    // Both sides of the comparison above come from the tool, so this makes sure that the message
    // without a file name really was among them.
    ASSERT_NE(printed.find("There was a problem opening the file!"), std::string::npos) << printed;

    // All converted: the count alone.
    printed.clear();
    // The same file given twice is converted and counted twice, the second save replacing the
    // first one's output.
    const std::vector<std::string_view> two = {"tintfold", names[0], names[0]};
    run_in_own_window(two, out);
    EXPECT_TRUE(printed.ends_with("\n\n2 files: 2 converted\n")) << printed;
}

// A folder dropped with a path that ends in a separator has no last component to
// show: its whole path stands for it.
TEST(OwnWindow, AFolderDroppedWithATrailingSeparatorIsShownByItsPath) {
    testing::temp_dir dir;
    testing::write_file(dir / "cat.bmp", testing::cat_bmp());
    const std::string file = (dir / "cat.bmp").string();
    const std::string folder = dir.path().string() + std::string(1, platform::path_separators().front());
    // The good file is there to make two: a single name would be reported without heading or
    // summary.
    const std::vector<std::string_view> arguments = {"tintfold", file, folder};
    std::string printed;
    console out = console::into(printed);
    run_in_own_window(arguments, out);
    EXPECT_NE(printed.find("--- " + folder + "\n"), std::string::npos) << printed;
    EXPECT_TRUE(printed.ends_with("2 files: 1 converted, 1 not converted: " + folder + "\n")) << printed;
}

TEST(OwnWindow, ADoubleClickSaysToDropFilesAndOneFileReportsAsOnACommandLine) {
    std::string printed;
    console out = console::into(printed);
    const std::string_view program[] = {"tintfold"};
    run_in_own_window(program, out);
    EXPECT_EQ(printed, opening_lines() +
                           "Converts 24bit bitmap to a palette optimised 8bit bitmap.\n"
                           "Usage: tintfold myfile.bmp\n"
                           "To convert images, drop BMP files onto tintfold.exe.\n");

    testing::temp_dir dir;
    testing::write_file(dir / "cat.bmp", testing::cat_bmp());
    const std::string name = (dir / "cat.bmp").string();
    // Taken first, so the window run below saves over an existing cat_8.bmp, and its report must
    // read the same all the same.
    const std::string expected = alone(name);
    printed.clear();
    const std::string_view one[] = {"tintfold", name};
    run_in_own_window(one, out);
    EXPECT_EQ(masked(printed), expected);
}

TEST(OwnWindow, TheLineThatAsksForEnterStartsALineOfItsOwn) {
    // With open true the last line printed lacks its newline, so the prompt must add one.
    // Otherwise adding one would leave a blank line. Neither text ends in a newline after the
    // prompt.
    for (const bool open : {false, true}) {
        std::string printed;
        console out = console::into(printed);
        out.print(open ? "Finished in 2ms" : "Usage: tintfold myfile.bmp\n");
        report::window::press_enter(out);
        EXPECT_EQ(printed, open ? "Finished in 2ms\nPress Enter to close this window."
                                : "Usage: tintfold myfile.bmp\nPress Enter to close this window.");
    }
}

}  // namespace
}  // namespace tintfold
