#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "tintfold/convert.h"

namespace tintfold {

inline constexpr std::string_view banner =
    "Tintfold v0.5 tf-cli (04/07/2026) by the Tintfold developers (https://tintfold.invalid/)";

// The last argument after the program's name that neither begins with "-" nor is
// empty; the empty text when there is none (opening it then fails).
std::string choose_input_name(std::span<const std::string_view> arguments);

// The files dropped on the program's window at once, or sent to it from Explorer, in
// the order given: every argument after the program's name that neither begins with
// "-" nor is empty. Only such a start converts them all; a command line names one input.
std::vector<std::string_view> dropped_names(std::span<const std::string_view> arguments);

inline constexpr std::string_view rule = "---------------------------------------------------------";
static_assert(rule.size() == 57);

// The whole run for one command line; prints to `out` and returns when the run ends.
void run_tintfold(std::span<const std::string_view> arguments, console& out);

// The run in its two parts, for the entry point, which prints the opening before it
// has the command line in hand: the banner and the rule of 57 hyphens, the two lines
// every run begins with, then everything after them.
void print_opening(console& out);
void run_after_opening(std::span<const std::string_view> arguments, console& out);

}  // namespace tintfold
