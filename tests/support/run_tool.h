#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
    // ASan's largest single allocation instead. An emulated tool gets it with the
    // emulator's own needs added.
    long address_space_bytes = -1;
    // When the test runs as root, the child gives up root for user and group 65534
    // before it starts the tool, so that file permissions apply to it. It then starts a
    // copy of the tool in a folder that user can reach, wherever the build lies; the
    // files it works on must be reachable too (see reachable_by_anyone).
    bool unprivileged = false;
    // As nohup starts a program.
    bool hangup_ignored = false;
    // A command line that starts the tool: the tool's path and arguments are appended
    // to it. Empty to start the tool itself.
    std::vector<std::string> wrapper{};
    // Windows alone: a console screen buffer (a HANDLE the run can inherit) that takes
    // the run's standard output instead of the pipe, for the test to read back.
    void* console_output = nullptr;
};

// Ample for every test file, far below what a hostile header announces.
constexpr run_limits bounded_memory{.address_space_bytes = 128L << 20};

// Runs the built tintfold in `directory` with `arguments` (program name excluded),
// standard input closed, and collects everything it printed.
tool_run run_tintfold_exe(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                          run_limits limits = {});

// A run of the built tintfold that goes on while the test watches what it prints and
// interrupts it. Set up like run_tintfold_exe; a run still going when the object goes
// is killed.
class tool_process {
  public:
    tool_process(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                 run_limits limits = {});
    ~tool_process();
    tool_process(const tool_process&) = delete;
    tool_process& operator=(const tool_process&) = delete;

    // Collects output until standard output holds `text`; false when the run closed
    // its output first.
    bool wait_for(std::string_view text);
    // Interrupts the run. On Windows SIGINT and SIGBREAK stand for Ctrl+C and
    // Ctrl+Break on the console the run shares with the test, and any other number
    // ends the run at once, as SIGKILL does on POSIX.
    void send(int signal);
    // POSIX alone: holds the run where it stands (SIGSTOP) and returns once it stands
    // still, true, or once it has ended, false; resume() lets it go on (SIGCONT).
    bool pause();
    void resume();
    // Whether the run is still going; once it has ended, finish() tells how.
    bool running();
    // Collects the rest of the output and waits for the run to end.
    tool_run finish();

  private:
    // What the system needs to follow the run: a process id and pipes on POSIX,
    // handles and reading threads on Windows.
    struct state;
    std::unique_ptr<state> state_;
};

// Whether the tool runs under an emulator (a cross build), which brings needs of its
// own to every limit set on the run.
bool tool_is_emulated();

// POSIX alone: a run with `library` preloaded into the tool and `settings`
// ("NAME=value") in its environment. An emulated tool gets the library through the
// emulator, which itself runs without it.
run_limits with_preloaded(const std::string& library, const std::vector<std::string>& settings);

#if defined(TINTFOLD_FAULT_SHIM)
// A run with chosen calls failed by the preloaded fault shim
// (tests/fault_injection/fault_shim.c), `faults` as its TINTFOLD_FAULT reads them.
inline run_limits with_faults(const std::string& faults) {
    return with_preloaded(TINTFOLD_FAULT_SHIM, {"TINTFOLD_FAULT=" + faults});
}
#endif

// POSIX alone: a run in a small file system of its own, which a user namespace lets
// the test mount without privilege. In the folder the run starts in, a tmpfs with
// `mount_options` is mounted over full/, setup/ is copied into it, the shell command
// `fill` fills it (run in that folder), the tool runs in full/, `empty` undoes the
// fill, and everything is copied out, links and all, to after/ for the checks. The
// three folders must exist.
run_limits in_small_file_system(const std::string& mount_options, const std::string& fill,
                                const std::string& empty);
// Empty when such a run can be made in `directory`, else why not.
std::string small_file_system_missing(const std::filesystem::path& directory, const run_limits& limits);

// Converts `first` and `second`, two images in `directory` that save under the one
// name `output`, alone and then four times both at once: the name must end up with one
// whole image each time, never one image's header and palette with the other's
// pixels, and no other file may be left behind. `check` looks at each run as it ends.
void expect_colliding_saves_each_whole(const std::filesystem::path& directory, const std::string& first,
                                       const std::string& second, const std::string& output,
                                       const std::function<void(const tool_run&, const std::string&)>& check);

// Whether every folder on the way to `path`, and `path` itself, lets anyone through,
// as a run with `unprivileged` needs.
bool reachable_by_anyone(const std::filesystem::path& path);

// Exit status 0 and nothing on standard error, as after every run of the tool.
void expect_orderly(const tool_run& run, const std::string& what = "");

// Output with the elapsed time in the last line replaced by "<time>".
std::string mask_elapsed(const std::string& out);

// The last `length` bytes of `text`, or all of it when it is shorter.
std::string tail_of(const std::string& text, std::size_t length);

// The banner and the rule that open every run.
std::string opening_lines();

}  // namespace tintfold::testing
