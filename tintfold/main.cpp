#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "tintfold/driver.h"

namespace {

std::atomic<bool> opening_printed{false};

// Reached where not even an exception can be made any more, which a tight memory limit
// brings about even before main (the reserve for exceptions is allocated at start,
// and a library's start-up code may need memory too), or where an exception other
// than a failed allocation escaped, which is a fault.
[[noreturn]] void end_at_last_resort() {
    tintfold::platform::undo_interrupted_run();
    if (std::current_exception()) std::abort();
    tintfold::console out = tintfold::console::standard_output();
    if (!opening_printed.load()) tintfold::print_opening(out);
    out.print(tintfold::out_of_memory_line);
    std::_Exit(0);
}

void install_last_resort() { std::set_terminate(end_at_last_resort); }
TINTFOLD_RUN_FIRST(install_last_resort);

// Several files dropped on the program's window, or sent to it from Explorer, at once:
// each is converted in turn with the whole report a run of its own prints, the reports
// set apart by an empty line.
void run_each_dropped(std::span<const std::string_view> arguments, tintfold::console& out) {
    const std::vector<std::string_view> names = tintfold::dropped_names(arguments);
    if (names.size() < 2) {
        tintfold::run_after_opening(arguments, out);
        return;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out.print(out.line_open() ? "\n\n" : "\n");
            tintfold::print_opening(out);
        }
        const std::string_view one[] = {arguments[0], names[i]};
        tintfold::run_after_opening(one, out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    install_last_resort();
    tintfold::platform::start_process();
    tintfold::console out = tintfold::console::standard_output();
    tintfold::print_opening(out);
    opening_printed.store(true);
    // Started by files dropped on it, the program's window would close before the
    // report could be read.
    const bool own_window = tintfold::platform::window_closes_with_run(tintfold::platform::console_of_run());
    try {
        const std::vector<std::string> texts = tintfold::platform::command_line(argc, argv);
        const std::vector<std::string_view> arguments(texts.begin(), texts.end());
        if (own_window) {
            run_each_dropped(arguments, out);
        } else {
            tintfold::run_after_opening(arguments, out);
        }
    } catch (const std::bad_alloc&) {
        out.print(tintfold::out_of_memory_line);
    }
    if (own_window) {
        out.print(out.line_open() ? "\nPress Enter to close this window."
                                  : "Press Enter to close this window.");
        tintfold::platform::wait_for_enter();
    }
    return 0;
}
