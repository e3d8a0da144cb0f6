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

TEST(WindowClosesWithRun, OnlyAVisibleConsoleOfItsOwnOnBothEnds) {
    // A dropped file, a double click or Send to: the console holds the program alone,
    // a user sees its window, and it closes with the program. A terminal, a script, a
    // redirected end, or a console that nobody sees (where a wait would never end)
    // leaves things as ever.
    using facts = platform::console_facts;
    constexpr facts dropped{.processes = 1,
                            .input_is_console = true,
                            .output_is_console = true,
                            .has_window = true,
                            .on_users_desktop = true,
                            .stands_for_terminal = false};
    const auto but = [&](auto change) {
        facts changed = dropped;
        change(changed);
        return changed;
    };
    const struct {
        const char* what;
        facts given;
        bool closes;
    } cases[] = {
        {"started by a dropped file, a double click or Send to", dropped, true},
        {"started from cmd or PowerShell", but([](facts& f) { f.processes = 2; }), false},
        {"started from a script under cmd", but([](facts& f) { f.processes = 3; }), false},
        {"output redirected to a file", but([](facts& f) { f.output_is_console = false; }), false},
        {"input from a pipe", but([](facts& f) { f.input_is_console = false; }), false},
        {"no console at all (a service, a GUI parent)", facts{}, false},
        {"a console without a window (CREATE_NO_WINDOW)", but([](facts& f) { f.has_window = false; }), false},
        {"a service's desktop, or a task run while nobody is logged on",
         but([](facts& f) { f.on_users_desktop = false; }), false},
        {"Wine started from a Unix terminal", but([](facts& f) { f.stands_for_terminal = true; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::window_closes_with_run(c.given), c.closes) << c.what;
        // POSIX has no such window.
#ifndef _WIN32
    EXPECT_FALSE(platform::window_closes_with_run(platform::console_of_run()));
#endif
}

TEST(DroppedNames, EveryNameInTheOrderGivenAndNoOption) {
    // Explorer passes the files of a drop or of Send to as arguments, in its own order.
    const struct {
        std::vector<std::string_view> arguments;
        std::vector<std::string_view> names;
    } cases[] = {
        {{"tintfold"}, {}},
        {{"tintfold", "a.bmp"}, {"a.bmp"}},
        {{"tintfold", "C:\\x\\b.bmp", "a.bmp", "c d.bmp"}, {"C:\\x\\b.bmp", "a.bmp", "c d.bmp"}},
        {{"tintfold", "-v", "a.bmp", "", "b.bmp", "-"}, {"a.bmp", "b.bmp"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dropped_names(c.arguments), c.names) << c.arguments.size();
        // A command line converts only the last of them.
        EXPECT_EQ(choose_input_name(c.arguments), c.names.empty() ? "" : std::string(c.names.back()));
    }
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
