#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tintfold::testing {

// A file the tool refuses, from tests/support/refusals.txt, which says how each is made
// from cat.bmp: its name, its bytes, and what the tool prints after "In: NAME.bmp".
struct refusal {
    std::string name;
    std::vector<std::uint8_t> file;
    std::string lines;
};

// The whole table, in its order; throws std::runtime_error on a line it cannot read.
const std::vector<refusal>& refusals();

// The case of that name; throws when there is none.
const refusal& refusal_named(std::string_view name);

}  // namespace tintfold::testing
