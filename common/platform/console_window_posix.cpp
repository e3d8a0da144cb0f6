#include <unistd.h>

#include <cerrno>

#include "common/platform/console_window.h"

namespace tintfold::platform {

// Writes as much of `text` as it takes.
void write_standard_output(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A terminal's window belongs to the shell, not to the program.
console_facts console_of_run() { return {}; }

void wait_for_enter() {
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

}  // namespace tintfold::platform
