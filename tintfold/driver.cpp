/*
 * Picks the file names out of a command line and runs each chosen input through convert. An input
 * is opened, paired with a sink for the result, and the outcome comes back as a bool; a run in its
 * own window repeats this for several files and gathers the names that failed. Element 0 is taken
 * as the program's name, so the searches begin at 1.
 */
#include "tintfold/driver.h"

#include <chrono>

#include "bitmap/byte_source.h"
#include "bitmap/save_file.h"
#include "common/platform/files.h"
#include "tintfold/convert.h"
#include "tintfold/report.h"

namespace tintfold {
namespace {

// Arguments that begin with '-' are options, which the tool has none of, and ignores.
bool names_a_file(std::string_view argument) { return !argument.empty() && argument.front() != '-'; }

// The name the window shows for a dropped file: Explorer passes whole paths, and the
// files of one drop share a folder.
std::string_view shown_name(std::string_view path) {
    const std::string_view last = path.substr(platform::last_component_start(path));
    return last.empty() ? path : last;
}

}  // namespace

std::string choose_input_name(std::span<const std::string_view> arguments) {
    std::string chosen;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Later names overwrite earlier ones: "a.bmp -x b.bmp" gives "b.bmp".
        if (names_a_file(arguments[i])) chosen = arguments[i];
    }
    return chosen;
}

std::vector<std::string_view> dropped_names(std::span<const std::string_view> arguments) {
    std::vector<std::string_view> names;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (names_a_file(arguments[i])) names.push_back(arguments[i]);
    }
    return names;
}

bool run_after_opening(std::span<const std::string_view> arguments, console& out) {
    if (arguments.size() < 2) {
        report::usage(out);
        return false;
    }

    const std::string input_name = choose_input_name(arguments);
    // Taken before the file is opened, so the time line includes the opening.
    const auto start = std::chrono::steady_clock::now();
    platform::owned_file input_file;
    if (platform::open_input(input_name, input_file)) {
        report::open_failed(out);
        return false;
    }
    // input_file is declared first and so outlives the source that reads through it.
    file_source input(input_file.get());
    file_save output;
    return convert(input_name, input, output, out, start).outcome == run_outcome::converted;
}

void run_in_own_window(std::span<const std::string_view> arguments, console& out) {
    const std::vector<std::string_view> names = dropped_names(arguments);
    // With fewer than two names the whole argument list is passed on, so a lone option ends in a
    // failed opening, not in the usage text.
    if (names.size() < 2) {
        report::opening(out);
        run_after_opening(arguments, out);
        if (arguments.size() < 2) report::window::how_to_start(out);
        return;
    }
    std::vector<std::string_view> not_converted;
    for (std::size_t i = 0; i < names.size(); ++i) {
        report::window::file_part(out, shown_name(names[i]), i == 0);
        report::opening(out);
        // Two or more names imply that arguments[0] exists; with this two-element list
        // run_after_opening can choose no other file.
        const std::string_view one[] = {arguments[0], names[i]};
        if (!run_after_opening(one, out)) not_converted.push_back(shown_name(names[i]));
    }
    report::window::summary(out, names.size(), not_converted);
}

}  // namespace tintfold
