/*
 * Runs the tool to its end, checks finished runs and prepares their output for comparison. A
 * tool_process starts the tool when constructed and gives its result through finish(). The
 * collision check uses that split to have two runs going at once.
 */
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/bmp_fixture.h"
#include "tintfold/report.h"

namespace tintfold::testing {

void expect_colliding_saves_each_whole(
    const std::filesystem::path& directory, const std::string& first, const std::string& second,
    const std::string& output, const std::function<void(const tool_run&, const std::string&)>& check) {
    std::vector<std::vector<std::uint8_t>> alone;
    for (const std::string& input : {first, second}) {
        check(run_tintfold_exe(directory, {input}), input + " alone");
        alone.push_back(read_file(directory / output));
    }
    // With equal outputs, the comparison below could not tell one image from a mix of both.
    ASSERT_NE(alone[0], alone[1]);
    for (int round = 0; round < 4; ++round) {
        const std::string what = "round " + std::to_string(round);
        // Otherwise a file left by an earlier run would pass even if neither run saved.
        std::filesystem::remove(directory / output);
        // Both start before either is waited for, so that their saves can overlap.
        tool_process one(directory, {first});
        tool_process other(directory, {second});
        check(one.finish(), first + ", " + what);
        check(other.finish(), second + ", " + what);
        const auto saved = read_file(directory / output);
        EXPECT_TRUE(saved == alone[0] || saved == alone[1]) << what;
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            names.insert(entry.path().filename().string());
        // An exact match, so the directory must hold nothing but the two inputs at the start.
        EXPECT_EQ(names, (std::set<std::string>{first, second, output})) << what;
    }
}

tool_run run_tintfold_exe(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                          run_limits limits) {
    return tool_process(directory, arguments, limits).finish();
}

void expect_orderly(const tool_run& run, const std::string& what) {
    // A run ended by a signal keeps exit_status at -1, so the message names the signal.
    EXPECT_EQ(run.exit_status, 0) << what << ": signal " << run.signal;
    EXPECT_EQ(run.err, "") << what;
}

std::string mask_elapsed(const std::string& out) {
    // Minutes take the last alternative: 1m2.5s matches as 1, then m2.5s.
    static const std::regex elapsed(R"(Finished in [0-9.]+(ns|µs|ms|s|m[0-9.]+s)$)");
    return std::regex_replace(out, elapsed, "Finished in <time>");
}

std::string tail_of(const std::string& text, std::size_t length) {
    return text.size() > length ? text.substr(text.size() - length) : text;
}

std::string opening_lines() { return std::string(banner) + "\n" + std::string(57, '-') + "\n"; }

}  // namespace tintfold::testing
