#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <regex>

#include "tintfold/driver.h"

namespace tintfold::testing {

tool_run run_tintfold_exe(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                          run_limits limits) {
    return tool_process(directory, arguments, limits).finish();
}

void expect_orderly(const tool_run& run, const std::string& what) {
    EXPECT_EQ(run.exit_status, 0) << what << ": signal " << run.signal;
    EXPECT_EQ(run.err, "") << what;
}

std::string mask_elapsed(const std::string& out) {
    static const std::regex elapsed(R"(Finished in [0-9.]+(ns|µs|ms|s|m[0-9.]+s)$)");
    return std::regex_replace(out, elapsed, "Finished in <time>");
}

std::string tail_of(const std::string& text, std::size_t length) {
    return text.size() > length ? text.substr(text.size() - length) : text;
}

std::string opening_lines() { return std::string(banner) + "\n" + std::string(57, '-') + "\n"; }

}  // namespace tintfold::testing
