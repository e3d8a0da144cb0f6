#include "tintfold/driver.h"

#include <gtest/gtest.h>

#include "common/platform.h"

namespace tintfold {
namespace {

using std::chrono::nanoseconds;

TEST(FormatElapsed, GivesExactDigitsInTheLargestFittingUnit) {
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
    };
    for (const auto& c : cases) EXPECT_EQ(format_elapsed(nanoseconds(c.ns)), c.text) << c.ns;
    // The micro sign travels as the two UTF-8 bytes C2 B5.
    EXPECT_EQ(format_elapsed(nanoseconds(1'500)), "1.5\xC2\xB5s");
}

TEST(ChooseInputName, TakesTheLastArgumentThatIsNotAnOption) {
    const struct {
        std::vector<std::string_view> arguments;
        const char* chosen;
    } cases[] = {
        {{"tintfold", "a.bmp"}, "a.bmp"},
        {{"tintfold", "a.bmp", "b.bmp"}, "b.bmp"},
        {{"tintfold", "a.bmp", "-v"}, "a.bmp"},
        {{"tintfold", "-v"}, ""},
        {{"tintfold", "a.bmp", ""}, "a.bmp"},
        {{"tintfold", ""}, ""},
        {{"tintfold"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_input_name(c.arguments), c.chosen);
}

TEST(ReportLine, PutsOneSpaceBetweenOperandsEvenAfterATrailingSpace) {
    std::string captured;
    console out = console::into(captured);
    report_line(out, "Colours : ", 3);
    report_line(out, "Resolution:", 5, "x", 2, "x", std::uint32_t{24});
    report_line(out, "Saving as ", std::string("cat_8.bmp"));
    EXPECT_EQ(captured, "Colours :  3\nResolution: 5 x 2 x 24\nSaving as  cat_8.bmp\n");
}

TEST(WindowClosesWithRun, OnlyAConsoleOfItsOwnOnBothEnds) {
    // A dropped file or a double click: the console holds the program alone, and it
    // closes with it. A terminal, a script or a redirected end leaves things as ever.
    using facts = platform::console_facts;
    const struct {
        const char* what;
        facts given;
        bool closes;
    } cases[] = {
        {"started by a dropped file", {1, true, true, false}, true},
        {"started from cmd or PowerShell", {2, true, true, false}, false},
        {"started from a script under cmd", {3, true, true, false}, false},
        {"output redirected to a file", {1, true, false, false}, false},
        {"input from a pipe", {1, false, true, false}, false},
        {"no console at all (a service, a GUI parent)", {0, false, false, false}, false},
        {"Wine started from a Unix terminal", {1, true, true, true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::window_closes_with_run(c.given), c.closes) << c.what;
        // POSIX has no such window.
#ifndef _WIN32
    EXPECT_FALSE(platform::window_closes_with_run(platform::console_of_run()));
#endif
}

TEST(Console, KnowsWhetherTheLastLineWasLeftOpen) {
    // The line that asks for Enter must start a line of its own after "Finished in".
    std::string captured;
    console out = console::into(captured);
    EXPECT_FALSE(out.line_open());
    out.print("Finished in 2ms");
    EXPECT_TRUE(out.line_open());
    report_line(out, "There was a problem opening the file!");
    EXPECT_FALSE(out.line_open());
}

}  // namespace
}  // namespace tintfold
