#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/platform.h"

namespace tintfold {

// What became of the data since the source was opened, as far as the source can tell.
enum class source_change {
    none,
    cut_short,  // it now ends before the last byte that was read
    rewritten,  // it was written to, or replaced by another file
};

// Sequential input for the reader: a file for the tool, memory for tests and the
// fuzzer. Never repositioned backwards.
class byte_source {
  public:
    virtual ~byte_source() = default;

    // Reads up to into.size() bytes and returns how many arrived; fewer only at the
    // end of the data or on a failure, which last_error() then describes.
    virtual std::size_t read(std::span<std::uint8_t> into) = 0;
    // Moves forward by up to `count` bytes; returns how many were passed over.
    virtual std::uint64_t skip(std::uint64_t count) = 0;
    // Bytes still to come when that is known in advance (a regular file, memory).
    virtual std::optional<std::uint64_t> remaining() const = 0;
    // No failure (a plain end of the data) unless a read or skip failed.
    virtual platform::os_error last_error() const = 0;
    // Asked once the last byte has been read: whether the data is still what it was
    // when the source was opened. Memory cannot change under the run; a file can, and
    // what was read of it meanwhile may then be a mix of two versions.
    virtual source_change changed_since_opened() const { return source_change::none; }
};

// An open file, positioned at its start; the caller keeps it and closes it.
class file_source final : public byte_source {
  public:
    explicit file_source(platform::file_handle file);

    std::size_t read(std::span<std::uint8_t> into) override;
    std::uint64_t skip(std::uint64_t count) override;
    std::optional<std::uint64_t> remaining() const override;
    platform::os_error last_error() const override { return error_; }
    // One look at the file's status, compared with the look taken when this source was
    // made: a regular file shorter than where the reading got to, or with another
    // identity, size or time of change.
    source_change changed_since_opened() const override;

  private:
    platform::file_handle file_;
    platform::os_error error_;
    platform::file_status opened_;  // as first seen; `regular` false when that failed
    std::uint64_t position_ = 0;
};

class memory_source final : public byte_source {
  public:
    explicit memory_source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t read(std::span<std::uint8_t> into) override;
    std::uint64_t skip(std::uint64_t count) override;
    std::optional<std::uint64_t> remaining() const override { return bytes_.size(); }
    platform::os_error last_error() const override { return {}; }

  private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace tintfold
