#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/platform/files.h"

namespace tintfold {

// What became of the data since the source was opened, as far as the source can tell.
enum class source_change {
    none,
    cut_short,  // it now ends before the last byte that was read
    rewritten,  // it was written to, or replaced by another file
    not_known,  // the look at it failed, as last_error() says
};

// The calls a source makes to the system, so that a failure names the one that failed.
enum class source_call : std::uint8_t {
    read,
    status,  // the look at the file's size, identity and times
    seek,    // the move past a gap
    flags,   // the switch back to reads that wait for data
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
    // No failure (a plain end of the data) unless a call failed; the first failure is
    // kept, and nothing more arrives after it.
    virtual platform::os_error last_error() const = 0;
    // Which call last_error() is about.
    virtual source_call failed_call() const { return source_call::read; }
    // Asked once the last byte has been read: whether the data is still what it was
    // when the source was opened. Memory cannot change under the run; a file can, and
    // what was read of it meanwhile may then be a mix of two versions.
    virtual source_change changed_since_opened() { return source_change::none; }
};

// An open file, positioned at its start, as platform::open_input opened it; the
// caller keeps it and closes it. A failure to look at it or to make its reads wait
// for data is the first read's failure.
class file_source final : public byte_source {
  public:
    explicit file_source(platform::file_handle file);

    std::size_t read(std::span<std::uint8_t> into) override;
    std::uint64_t skip(std::uint64_t count) override;
    std::optional<std::uint64_t> remaining() const override;
    platform::os_error last_error() const override { return error_; }
    source_call failed_call() const override { return failed_call_; }
    // One look at the file's status, compared with the look taken when this source was
    // made: a regular file shorter than where the reading got to, or with another
    // identity, size or time of change.
    source_change changed_since_opened() override;

  private:
    void fail(source_call call, platform::os_error error);
    // A regular file whose length was told: some (in /proc) say 0 and hold bytes all
    // the same, and are read to their end as a pipe is.
    bool sized() const { return opened_.regular && opened_.size > 0; }

    platform::file_handle file_;
    platform::os_error error_;
    source_call failed_call_ = source_call::read;
    platform::file_status opened_;  // as first seen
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
