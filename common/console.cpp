#include "common/console.h"

#include <unistd.h>

#include <cerrno>

namespace tintfold {

void console::print(std::string_view text) {
    if (captured_ != nullptr) {
        captured_->append(text);
        return;
    }
    // Standard output is not checked: a closed or full terminal must not stop a
    // conversion that is otherwise going well.
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace tintfold
