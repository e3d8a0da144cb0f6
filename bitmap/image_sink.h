#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/console.h"

namespace tintfold {

// The output image in the order it is laid out: headers and palette, then the rows.
using image_parts = std::span<const std::span<const std::uint8_t>>;

// Where the finished 8-bit image goes: a file saved whole for the tool, memory for the
// tests, the fuzzer and the browser page.
class image_sink {
  public:
    virtual ~image_sink() = default;

    // Stores `parts`, one after another, as the image called `name`. On failure prints
    // the "Error saving file:" line itself and returns false; what was stored under
    // that name before is then left as it was.
    virtual bool save(const std::string& name, image_parts parts, console& out) = 0;
};

// Keeps the image in memory.
class memory_sink final : public image_sink {
  public:
    bool save(const std::string& name, image_parts parts, console&) override {
        name_ = name;
        bytes_.clear();
        for (const auto part : parts) bytes_.insert(bytes_.end(), part.begin(), part.end());
        return true;
    }

    const std::string& name() const { return name_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::string name_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tintfold
