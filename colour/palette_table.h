#pragma once

#include <array>
#include <cstddef>

#include "common/my_pal.h"

namespace tintfold {

// Slots 0 to count - 1 are filled in the order they were chosen; the rest are clear.
struct palette_table {
    std::array<my_pal, 256> slots{};
    std::size_t count = 0;
};

}  // namespace tintfold
