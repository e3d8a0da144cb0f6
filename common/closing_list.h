#pragma once

#include <vector>

namespace tintfold {

// Open file descriptors that the run closes when it ends, last-added first, so the
// output goes before the input.
class closing_list {
  public:
    closing_list() = default;
    closing_list(const closing_list&) = delete;
    closing_list& operator=(const closing_list&) = delete;
    ~closing_list() { close_all(); }

    void add(int fd) { open_files_.push_back(fd); }
    // Takes `fd` off the list without closing it, for a stage that must close a
    // file itself to learn whether the close succeeded.
    void release(int fd);
    void close_all();

  private:
    std::vector<int> open_files_;
};

}  // namespace tintfold
