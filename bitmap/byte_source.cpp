#include "bitmap/byte_source.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tintfold {

file_source::file_source(platform::file_handle file) : file_(file) {
    if (auto error = platform::status_of(file, opened_)) {
        opened_ = {};
        fail(source_call::status, std::move(error));
        return;
    }
    if (auto error = platform::wait_for_data(file)) fail(source_call::flags, std::move(error));
}

// At most once: nothing is read, skipped or looked at after a failure.
void file_source::fail(source_call call, platform::os_error error) {
    error_ = std::move(error);
    failed_call_ = call;
}

std::size_t file_source::read(std::span<std::uint8_t> into) {
    if (error_) return 0;
    std::size_t got = 0;
    if (auto error = platform::read(file_, into, got)) fail(source_call::read, std::move(error));
    position_ += got;
    return got;
}

std::uint64_t file_source::skip(std::uint64_t count) {
    if (error_) return 0;
    if (sized()) {
        const std::uint64_t step = std::min(count, opened_.size > position_ ? opened_.size - position_ : 0);
        if (auto error = platform::skip(file_, step)) {
            fail(source_call::seek, std::move(error));
            return 0;
        }
        position_ += step;
        return step;
    }
    // On the heap: a run may have little stack (ulimit -s), and a pipe's gap is rare.
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(std::min<std::uint64_t>(count, 65536)));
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

std::optional<std::uint64_t> file_source::remaining() const {
    if (!sized()) return std::nullopt;
    return opened_.size > position_ ? opened_.size - position_ : 0;
}

source_change file_source::changed_since_opened() {
    // A pipe's bytes were copied as they came, and nothing can change them now.
    if (!opened_.regular) return source_change::none;
    platform::file_status now;
    if (auto error = platform::status_of(file_, now)) {
        fail(source_call::status, std::move(error));
        return source_change::not_known;
    }
    // A file that says it holds nothing was read to its end whatever it said; that it
    // still says so, unchanged otherwise, is all there is to see.
    if (sized() && now.size < position_) return source_change::cut_short;
    return platform::same_version(opened_, now) ? source_change::none : source_change::rewritten;
}

std::size_t memory_source::read(std::span<std::uint8_t> into) {
    const std::size_t n = std::min(into.size(), bytes_.size());
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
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
