#include <csignal>
#include <string_view>
#include <vector>

#include "tintfold/driver.h"

int main(int argc, char** argv) {
    // A failed write must come back as an error to report, not kill the run half-way:
    // past a file-size limit (SIGXFSZ), or with standard output closed early (SIGPIPE),
    // which would otherwise leave a truncated output file behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string_view> arguments(argv, argv + argc);
    tintfold::console out = tintfold::console::standard_output();
    tintfold::run_tintfold(arguments, out);
    return 0;
}
