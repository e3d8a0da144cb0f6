#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "tintfold/driver.h"
#include "tintfold/report.h"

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
    if (!opening_printed.load()) tintfold::report::opening(out);
    tintfold::report::out_of_memory(out);
    std::_Exit(0);
}

void install_last_resort() { std::set_terminate(end_at_last_resort); }
TINTFOLD_RUN_FIRST(install_last_resort);

}  // namespace

int main(int argc, char** argv) {
    install_last_resort();
    tintfold::platform::start_process();
    tintfold::console out = tintfold::console::standard_output();
    // Started by files dropped on it, the program's window would close before the
    // report could be read. There, each of several files' parts of the window begins
    // with its name, before its opening lines; everywhere else the opening comes
    // first, before anything is allocated.
    const bool own_window = tintfold::platform::window_closes_with_run(tintfold::platform::console_of_run());
    if (!own_window) {
        tintfold::report::opening(out);
        opening_printed.store(true);
    }
    try {
        const std::vector<std::string> texts = tintfold::platform::command_line(argc, argv);
        const std::vector<std::string_view> arguments(texts.begin(), texts.end());
        if (own_window) {
            opening_printed.store(true);
            tintfold::run_in_own_window(arguments, out);
        } else {
            tintfold::run_after_opening(arguments, out);
        }
    } catch (const std::bad_alloc&) {
        if (!opening_printed.load()) tintfold::report::opening(out);
        tintfold::report::out_of_memory(out);
    }
    if (own_window) {
        tintfold::report::window::press_enter(out);
        tintfold::platform::wait_for_enter();
    }
    return 0;
}
