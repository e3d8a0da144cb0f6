#include "bitmap/byte_source.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace tintfold {

file_source::file_source(platform::file_handle file) : file_(file) {
    platform::file_status status;
    if (!platform::status_of(file, status) && status.regular) {
        regular_ = true;
        size_ = status.size;
    }
}

std::size_t file_source::read(std::span<std::uint8_t> into) {
    std::size_t got = 0;
    if (auto error = platform::read(file_, into, got)) error_ = std::move(error);
    position_ += got;
    return got;
}

std::uint64_t file_source::skip(std::uint64_t count) {
    if (regular_) {
        const std::uint64_t step = std::min(count, size_ > position_ ? size_ - position_ : 0);
        if (auto error = platform::skip(file_, step)) {
            error_ = std::move(error);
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

bool file_source::view_next(std::uint64_t size, const platform::mapped_failure_lines& lines,
                            byte_block& block) {
    const auto known = remaining();
    if (!known || *known < size || size > std::numeric_limits<std::size_t>::max()) return false;
    platform::mapped_view view;
    if (platform::map_read_only(file_, position_, static_cast<std::size_t>(size), lines, view)) return false;
    if (platform::skip(file_, size)) return false;
    position_ += size;
    block = byte_block::viewing(std::move(view));
    return true;
}

std::optional<std::uint64_t> file_source::remaining() const {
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
