#include "bitmap/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tintfold {

fd_source::fd_source(int fd) : fd_(fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        regular_ = true;
        size_ = static_cast<std::uint64_t>(status.st_size);
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        position_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    }
}

std::size_t fd_source::read(std::span<std::uint8_t> into) {
    std::size_t got = 0;
    while (got < into.size()) {
        // Linux moves at most about 2 GiB per call; larger requests come in pieces.
        const std::size_t ask = std::min<std::size_t>(into.size() - got, std::size_t{1} << 30);
        const ssize_t n = ::read(fd_, into.data() + got, ask);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    position_ += got;
    return got;
}

std::uint64_t fd_source::skip(std::uint64_t count) {
    if (regular_) {
        const std::uint64_t step = std::min(count, size_ > position_ ? size_ - position_ : 0);
        if (step > 0 && ::lseek(fd_, static_cast<off_t>(step), SEEK_CUR) < 0) {
            error_ = errno;
            return 0;
        }
        position_ += step;
        return step;
    }
    std::array<std::uint8_t, 65536> scratch;
    std::uint64_t passed = 0;
    while (passed < count) {
        const std::size_t ask =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - passed, scratch.size()));
        const std::size_t got = read(std::span(scratch.data(), ask));
        passed += got;
        if (got < ask) break;
    }
    return passed;
}

std::optional<std::uint64_t> fd_source::remaining() const {
    if (!regular_) return std::nullopt;
    return size_ > position_ ? size_ - position_ : 0;
}

std::size_t memory_source::read(std::span<std::uint8_t> into) {
    const std::size_t n = std::min(into.size(), bytes_.size());
    if (n > 0) std::memcpy(into.data(), bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return n;
}

std::uint64_t memory_source::skip(std::uint64_t count) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size()));
    bytes_ = bytes_.subspan(n);
    return n;
}

}  // namespace tintfold
