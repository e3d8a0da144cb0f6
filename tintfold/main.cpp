#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "tintfold/driver.h"

int main(int argc, char** argv) {
    tintfold::platform::start_process();
    const std::vector<std::string> texts = tintfold::platform::command_line(argc, argv);
    const std::vector<std::string_view> arguments(texts.begin(), texts.end());
    tintfold::console out = tintfold::console::standard_output();
    tintfold::run_tintfold(arguments, out);
    // Started by a file dropped on it, the program's window would close before the
    // report could be read.
    if (tintfold::platform::window_closes_with_run(tintfold::platform::console_of_run())) {
        out.print(out.line_open() ? "\nPress Enter to close this window."
                                  : "Press Enter to close this window.");
        tintfold::platform::wait_for_enter();
    }
    return 0;
}
