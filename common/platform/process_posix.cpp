#include <signal.h>

#include "common/platform/process.h"

namespace tintfold::platform {

void start_process() {
    // Past a file-size limit (SIGXFSZ), or with standard output closed early (SIGPIPE),
    // the default would end the run in the middle of a write.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> command_line(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace tintfold::platform
