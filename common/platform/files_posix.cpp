/*
 * Wraps the POSIX descriptor calls so that each reports failure as an os_error, empty on success.
 * Reads and writes loop over partial transfers and retry when a signal interrupts them, while
 * close is tried once. Reading, skipping and writing move the descriptor's one file position, so
 * their order decides which bytes they touch.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/platform/files.h"
#include "common/platform/posix_calls.h"

namespace tintfold::platform {

using posix::fd_of;
using posix::last_error;

namespace {

// Linux moves at most about 2 GiB per call; larger requests go in pieces.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

}  // namespace

std::string_view path_separators() { return "/"; }

os_error open_input(const std::string& name, owned_file& file) {
    return posix::open_not_waiting(AT_FDCWD, name, O_RDONLY, file);
}

os_error wait_for_data(file_handle file) { return posix::blocking_again(fd_of(file)); }

os_error status_of(file_handle file, file_status& status) {
    struct stat about {};
    if (::fstat(fd_of(file), &about) != 0) return last_error();
    status.regular = S_ISREG(about.st_mode);
    // POSIX gives st_size no dependable meaning for a pipe or device, so these report 0.
    status.size = status.regular ? static_cast<std::uint64_t>(about.st_size) : 0;
    status.device = static_cast<std::uint64_t>(about.st_dev);
    status.number = static_cast<std::uint64_t>(about.st_ino);
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005, so changes within
    // one second can still differ.
    status.modified = std::int64_t{about.st_mtim.tv_sec} * 1'000'000'000 + about.st_mtim.tv_nsec;
    status.changed = std::int64_t{about.st_ctim.tv_sec} * 1'000'000'000 + about.st_ctim.tv_nsec;
    return {};
}

os_error read(file_handle file, std::span<std::uint8_t> into, std::size_t& got) {
    got = 0;
    while (got < into.size()) {
        const std::size_t ask = std::min(into.size() - got, largest_transfer);
        const ssize_t n = ::read(fd_of(file), into.data() + got, ask);
        if (n < 0 && errno == EINTR) continue;
        // A folder, which the system lets the run open, yields no bytes, as an empty
        // file does.
        if (n < 0 && errno == EISDIR) break;
        if (n < 0) return last_error();
        // The end of the data is no error: the caller sees it as `got` below into.size().
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return {};
}

os_error skip(file_handle file, std::uint64_t count) {
    // lseek accepts a position past the end, so a file that is too short shows only at the next
    // read.
    if (count > 0 && ::lseek(fd_of(file), static_cast<off_t>(count), SEEK_CUR) < 0) return last_error();
    return {};
}

os_error write_all(file_handle file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_of(file), bytes.data(), std::min(bytes.size(), largest_transfer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        // A write that takes nothing sets no errno, and trying again could loop for ever, so it
        // counts as EIO.
        if (n == 0) return posix::error_from(EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

os_error close(file_handle file) {
    // Retrying after EINTR could close a descriptor that another open has reused.
    if (::close(fd_of(file)) != 0 && errno != EINTR) return last_error();
    return {};
}

}  // namespace tintfold::platform
