#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/console.h"
#include "tintfold/convert.h"

namespace tintfold {

inline constexpr std::string_view banner =
    "Tintfold v0.5 tf-cli (04/07/2026) by the Tintfold developers (https://tintfold.invalid/)";

// The banner and the rule of 57 hyphens below it, the two lines every run begins with.
void print_banner(console& out);

// The last argument after the program's name that neither begins with "-" nor is
// empty; the empty text when there is none (opening it then fails).
std::string choose_input_name(std::span<const std::string_view> arguments);

// The whole run for one command line; prints to `out` and returns when the run ends.
void run_tintfold(std::span<const std::string_view> arguments, console& out);

}  // namespace tintfold
