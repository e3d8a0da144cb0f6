#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/byte_block.h"
#include "common/platform.h"

namespace tintfold {

// What the run prints, each a whole line, when the file fails a page of its mapped
// block: `cut_short` when another program has shortened the file, `unreadable` when
// the disk cannot deliver what is still there.
struct failed_page_lines {
    std::string cut_short;
    std::string unreadable;
};

// Part of the input file, mapped into memory rather than copied, as the holder of the
// pixel block: it keeps the view, and what the run says when the file fails it, for
// as long as the block lives. Only one at a time (see platform::map_read_only).
class mapped_block final : public pixel_values::holder, private platform::failed_page_reporter {
  public:
    // `size` bytes of `file` from `offset` on; nullptr where they cannot be mapped, and
    // the caller then reads them instead.
    static std::unique_ptr<const mapped_block> map(platform::file_handle file, std::uint64_t offset,
                                                   std::size_t size, failed_page_lines lines);

    std::span<const std::uint8_t> bytes() const override { return {view_.data(), view_.size()}; }

  private:
    explicit mapped_block(failed_page_lines lines) : lines_(std::move(lines)) {}
    void report(platform::page_failure why) const noexcept override;

    // Declared before the view, so that they outlive it: the fault handler may print
    // them as long as the view is mapped.
    failed_page_lines lines_;
    platform::mapped_view view_;
};

}  // namespace tintfold
