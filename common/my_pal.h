#pragma once

#include <cstdint>

namespace tintfold {

// One colour as it stands in a pixel triple: `r` holds byte 0 (blue), `g` byte 1
// (green), `b` byte 2 (red). The palette writes them back in the same order, so
// channels are never swapped anywhere in the tool.
struct my_pal {
    std::int64_t r = 0;
    std::int64_t g = 0;
    std::int64_t b = 0;
    bool used = false;

    friend bool operator==(const my_pal&, const my_pal&) = default;
};

}  // namespace tintfold
