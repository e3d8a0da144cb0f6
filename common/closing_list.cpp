/*
 * Takes files off the list, either unclosed or by closing them from the back.
 */
#include "common/closing_list.h"

#include <algorithm>

namespace tintfold {

void closing_list::release(platform::file_handle file) {
    const auto found = std::find(open_files_.rbegin(), open_files_.rend(), file);
    // A reverse iterator's base() lies one past its element, hence std::next; of duplicates, the
    // last added goes.
    if (found != open_files_.rend()) open_files_.erase(std::next(found).base());
}

void closing_list::close_all() {
    while (!open_files_.empty()) {
        platform::close(open_files_.back());
        open_files_.pop_back();
    }
}

}  // namespace tintfold
