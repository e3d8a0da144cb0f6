/*
 * Sends text to the capturing string or standard output; an empty text leaves the line's open
 * state unchanged.
 */
#include "common/console.h"

#include "common/platform/console_window.h"

namespace tintfold {

void console::print(std::string_view text) {
    if (!text.empty()) line_open_ = text.back() != '\n';
    if (captured_ != nullptr) {
        captured_->append(text);
        return;
    }
    platform::write_standard_output(text);
}

}  // namespace tintfold
