#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/byte_block.h"
#include "common/platform.h"

namespace tintfold {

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
    // Hands over the next `size` bytes without copying them, as a block that shows the
    // data where it lies, and moves past them; false, and nothing changed, where the
    // source cannot, and the caller reads them instead. `lines` are what the run prints
    // when the data fails the block later (see platform::map_read_only).
    virtual bool view_next(std::uint64_t /*size*/, const platform::mapped_failure_lines& /*lines*/,
                           byte_block& /*block*/) {
        return false;
    }
};

// An open file, positioned at its start; the caller keeps it and closes it.
class file_source final : public byte_source {
  public:
    explicit file_source(platform::file_handle file);

    std::size_t read(std::span<std::uint8_t> into) override;
    std::uint64_t skip(std::uint64_t count) override;
    std::optional<std::uint64_t> remaining() const override;
    platform::os_error last_error() const override { return error_; }
    // A regular file that holds all `size` bytes is mapped.
    bool view_next(std::uint64_t size, const platform::mapped_failure_lines& lines,
                   byte_block& block) override;

  private:
    platform::file_handle file_;
    platform::os_error error_;
    bool regular_ = false;
    std::uint64_t size_ = 0;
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
