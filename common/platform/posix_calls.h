#pragma once

// What the POSIX twins of the platform layer share: errors from errno, descriptors as
// handles, and opening without waiting for a FIFO's other end. Private to the layer.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/platform/files.h"

namespace tintfold::platform::posix {

inline os_error error_from(int code) {
    os_error error;
    error.kind = code == ENOENT   ? os_error::failure::not_found
                 : code == EEXIST ? os_error::failure::already_exists
                                  : os_error::failure::other;
    error.message = std::strerror(code);
    return error;
}

inline os_error last_error() { return error_from(errno); }

inline int fd_of(file_handle file) { return static_cast<int>(file.native); }

inline file_handle handle_of(int fd) { return file_handle{fd}; }

// Opens `name` in the folder `at` without blocking, so that a FIFO with nobody at the
// other end neither hangs the run nor, opened for writing, becomes a pipe the run would
// fill by itself.
inline os_error open_not_waiting(int at, const std::string& name, int flags, owned_file& file) {
    const int fd = ::openat(at, name.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return last_error();
    file = owned_file{handle_of(fd)};
    return {};
}

// Blocks again for the transfers, so that a FIFO with a partner gets all of the data.
// The flags are read first: set from a failed read, they would be every flag there is.
inline os_error blocking_again(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
    return {};
}

}  // namespace tintfold::platform::posix
