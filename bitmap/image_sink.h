#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/platform/files.h"
#include "common/platform/save_step.h"

namespace tintfold {

// The output image in the order it is laid out: headers and palette, then the rows.
using image_parts = std::span<const std::span<const std::uint8_t>>;

using platform::save_step;

// Why a save failed: the step and the system's reason. Converts to true when there
// was one. `left_behind`, when not empty, names a temporary file that could not be
// removed afterwards, as the output is named (its folder included), and
// `not_removed` says why.
struct save_failure {
    save_failure() = default;
    save_failure(save_step at, platform::os_error why) : step(at), error(std::move(why)) {}

    save_step step = save_step::open;
    platform::os_error error;
    std::string left_behind;
    platform::os_error not_removed;

    explicit operator bool() const { return static_cast<bool>(error); }
};

// Where the finished 8-bit image goes: a file saved whole for the tool, memory for the
// tests, the fuzzer and the browser page.
class image_sink {
  public:
    virtual ~image_sink() = default;

    // Stores `parts`, one after another, as the image called `name`, or says why not;
    // what was stored under that name before is then left as it was.
    [[nodiscard]] virtual save_failure save(const std::string& name, image_parts parts) = 0;
};

// Keeps the image in memory.
class memory_sink final : public image_sink {
  public:
    save_failure save(const std::string& name, image_parts parts) override {
        name_ = name;
        bytes_.clear();
        for (const auto part : parts) bytes_.insert(bytes_.end(), part.begin(), part.end());
        return {};
    }

    const std::string& name() const { return name_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::string name_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tintfold
