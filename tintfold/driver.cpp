/*
 * Turns a command line into at most one conversion: the opening is printed, one argument is chosen
 * and opened, and convert gets the source, a sink and the start time. Too few arguments or a
 * failed open end the run with a message.
 */
#include "tintfold/driver.h"

#include "bitmap/byte_source.h"
#include "bitmap/save_file.h"
#include "common/platform.h"

namespace tintfold {
namespace {

// Arguments that begin with '-' are options, which the tool has none of, and ignores.
bool names_a_file(std::string_view argument) { return !argument.empty() && argument.front() != '-'; }

}  // namespace

std::string choose_input_name(std::span<const std::string_view> arguments) {
    std::string chosen;
    // Later matches overwrite earlier ones: {"tintfold", "a.bmp", "-v", "b.bmp"} gives "b.bmp".
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (names_a_file(arguments[i])) chosen = arguments[i];
    }
    return chosen;
}

// The views share the caller's characters, which must outlive the result.
std::vector<std::string_view> dropped_names(std::span<const std::string_view> arguments) {
    std::vector<std::string_view> names;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (names_a_file(arguments[i])) names.push_back(arguments[i]);
    }
    return names;
}

void print_opening(console& out) {
    // Nothing allocated: the opening is printed even where no memory is left.
    out.print(banner);
    out.print("\n");
    out.print(rule);
    out.print("\n");
}

void run_tintfold(std::span<const std::string_view> arguments, console& out) {
    print_opening(out);
    run_after_opening(arguments, out);
}

void run_after_opening(std::span<const std::string_view> arguments, console& out) {
    // The program's name counts, so a lone "-v" passes this check and reaches the open with an
    // empty name.
    if (arguments.size() < 2) {
        report_line(out, "Converts 24bit bitmap to a palette optimised 8bit bitmap.");
        report_line(out, "Usage: tintfold myfile.bmp");
        return;
    }

    const std::string input_name = choose_input_name(arguments);
    // Taken before the open, so the reported time includes it.
    const auto start = std::chrono::steady_clock::now();
    platform::file_handle opened;
    // A true result means failure.
    if (platform::open_input(input_name, opened)) {
        report_line(out, "There was a problem opening the file!");
        return;
    }
    // Declared before the source that uses its handle, so it is destroyed after it.
    const platform::owned_file input_file(opened);
    file_source input(input_file.get());
    file_save output;
    convert(input_name, input, output, out, start);
}

}  // namespace tintfold
