#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"

namespace tintfold {

// The last argument after the program's name that neither begins with "-" nor is
// empty; the empty text when there is none (opening it then fails).
std::string choose_input_name(std::span<const std::string_view> arguments);

// The files dropped on the program's window at once, or sent to it from Explorer, in
// the order given: every argument after the program's name that neither begins with
// "-" nor is empty. Only such a start converts them all; a command line names one input.
std::vector<std::string_view> dropped_names(std::span<const std::string_view> arguments);

// The run for one command line after the opening lines (report::opening), which the
// entry point prints before it has the command line in hand. True when it converted
// its input.
bool run_after_opening(std::span<const std::string_view> arguments, console& out);

// The run of a program in a console window of its own, which closes with the run:
// a double click shows the usage and how to start a conversion; several files,
// dropped on the program or sent to it, are converted in turn, each part of the
// window headed by the file's name and the whole summed up at the end. Prints
// everything from the first opening on, up to the line that asks for Enter.
void run_in_own_window(std::span<const std::string_view> arguments, console& out);

}  // namespace tintfold
