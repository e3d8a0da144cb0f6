#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tintfold::testing {

struct tool_run {
    std::string out;
    std::string err;
    int exit_status = -1;  // -1 when the process did not exit normally
    int signal = 0;
};

struct run_limits {
    long file_size_bytes = -1;  // RLIMIT_FSIZE for the child, -1 for none
    // RLIMIT_AS for the child, -1 for none, so that an attempt to set aside what a
    // header announces fails at once instead of succeeding lazily. A sanitized tool
    // reserves terabytes of shadow memory at start, so it gets the same bound as
    // ASan's largest single allocation instead.
    long address_space_bytes = -1;
};

// Ample for every test file, far below what a hostile header announces.
constexpr run_limits bounded_memory{.address_space_bytes = 128L << 20};

// Runs the built tintfold in `directory` with `arguments` (program name excluded),
// standard input closed, and collects everything it printed.
tool_run run_tintfold_exe(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                          run_limits limits = {});

// Exit status 0 and nothing on standard error, as after every run of the tool.
void expect_orderly(const tool_run& run, const std::string& what = "");

// Output with the elapsed time in the last line replaced by "<time>".
std::string mask_elapsed(const std::string& out);

// The last `length` bytes of `text`, or all of it when it is shorter.
std::string tail_of(const std::string& text, std::size_t length);

// The banner and the rule that open every run.
std::string opening_lines();

}  // namespace tintfold::testing
