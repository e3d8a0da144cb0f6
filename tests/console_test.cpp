#include "common/console.h"

#include <gtest/gtest.h>

#include "common/platform/console_window.h"

namespace tintfold {
namespace {

TEST(ReportLine, PutsOneSpaceBetweenOperandsEvenAfterATrailingSpace) {
    std::string captured;
    console out = console::into(captured);
    report_line(out, "Colours : ", 3);
    report_line(out, "Resolution:", 5, "x", 2, "x", std::uint32_t{24});
    report_line(out, "Saving as ", std::string("cat_8.bmp"));
    EXPECT_EQ(captured, "Colours :  3\nResolution: 5 x 2 x 24\nSaving as  cat_8.bmp\n");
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
}

}  // namespace
}  // namespace tintfold
