#pragma once

#include <vector>

#include "common/platform.h"

namespace tintfold {

// Open files that the run closes when it ends, last-added first, so the output goes
// before the input.
class closing_list {
  public:
    closing_list() = default;
    closing_list(const closing_list&) = delete;
    closing_list& operator=(const closing_list&) = delete;
    ~closing_list() { close_all(); }

    void add(platform::file_handle file) { open_files_.push_back(file); }
    // Takes `file` off the list without closing it, for a stage that must close a
    // file itself to learn whether the close succeeded.
    void release(platform::file_handle file);
    void close_all();

  private:
    std::vector<platform::file_handle> open_files_;
};

}  // namespace tintfold
