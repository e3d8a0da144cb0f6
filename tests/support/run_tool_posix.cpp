#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <regex>
#include <stdexcept>

#include "support/bmp_fixture.h"
#include "support/run_tool.h"

// Empty, or the emulator's words each followed by a comma (see tests/CMakeLists.txt).
#ifndef TINTFOLD_EXE_LAUNCHER
#define TINTFOLD_EXE_LAUNCHER
#endif

namespace tintfold::testing {
namespace {

const std::vector<std::string> tool_command{TINTFOLD_EXE_LAUNCHER TINTFOLD_EXE};

// What an emulator needs for itself (qemu-aarch64 sets aside 128 MiB for translated
// code alone) on top of the address-space bound meant for the tool.
constexpr long emulator_room = 512L << 20;

// A copy of the tool that anyone may run, in a folder anyone may enter, made once: the
// build folder may lie where an unprivileged user cannot go (root's home, a private
// temporary folder).
const std::string& tool_for_anyone() {
    static const temp_dir folder;
    static const std::string copy = [] {
        namespace fs = std::filesystem;
        const fs::path tool = tool_command.back();
        const fs::path to = folder / tool.filename().string();
        fs::copy_file(tool, to, fs::copy_options::overwrite_existing);
        fs::permissions(folder.path(), fs::perms(0755));
        fs::permissions(to, fs::perms(0755));
        return to.string();
    }();
    return copy;
}

// The tool's command line, after the wrapper's. An emulator ignores an address-space
// limit set by its guest, so under one the limit is set by a shell on the emulator's
// own process, with room for the emulator.
std::vector<std::string> command_line(const std::vector<std::string>& arguments, const run_limits& limits) {
    std::vector<std::string> command = limits.wrapper;
    if (tool_command.size() > 1 && limits.address_space_bytes >= 0) {
        const long kib = (limits.address_space_bytes + emulator_room) >> 10;
        command.insert(command.end(),
                       {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$@\"", "sh"});
    }
    command.insert(command.end(), tool_command.begin(), tool_command.end());
    if (limits.unprivileged && ::geteuid() == 0) command.back() = tool_for_anyone();
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Seconds after which a child that has not finished is killed, so that a hang shows
// as a failure (signal SIGALRM) instead of stalling the suite.
constexpr unsigned hang_seconds = 60;

// The environment for the child, built before the fork: a test may have a thread
// running, and the child must not allocate between fork and exec.
std::vector<std::string> child_environment([[maybe_unused]] const run_limits& limits) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
#ifdef TINTFOLD_EXE_SANITIZED
    if (limits.address_space_bytes >= 0) {
        const std::string bound =
            "max_allocation_size_mb=" + std::to_string(limits.address_space_bytes >> 20) +
            ":allocator_may_return_null=1";
        const auto asan = std::find_if(env.begin(), env.end(),
                                       [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
        if (asan == env.end()) {
            env.push_back("ASAN_OPTIONS=" + bound);
        } else {
            *asan += ":" + bound;
        }
    }
#endif
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void set_limit(int resource, long bytes) {
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    ::setrlimit(resource, &limit);
}

// Reads both pipes until the child has closed them or `done` holds, whatever the
// order the child writes in.
template <typename predicate>
void collect(int& out_fd, int& err_fd, std::string& out, std::string& err, predicate done) {
    int* fds_of[2] = {&out_fd, &err_fd};
    std::string* into[2] = {&out, &err};
    while ((out_fd >= 0 || err_fd >= 0) && !done()) {
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                *fds_of[i] = -1;
            }
        }
    }
}

void give_up_root() {
    if (::geteuid() != 0) return;
    constexpr id_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
}

}  // namespace

struct tool_process::state {
    pid_t pid = -1;
    bool ended = false;
    int status = 0;
    int out_fd = -1, err_fd = -1;
    [[maybe_unused]] bool sanitizer_bound = false;
    tool_run run;
};

tool_process::tool_process(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                           run_limits limits)
    : state_(std::make_unique<state>()) {
    state_->sanitizer_bound = limits.address_space_bytes >= 0;
    if (limits.console_output != nullptr) throw std::invalid_argument("a console is a Windows thing");
    std::vector<std::string> argv_text = command_line(arguments, limits);
    const std::vector<char*> argv = pointers_to(argv_text);
    std::vector<std::string> env_text = child_environment(limits);
    const std::vector<char*> envp = pointers_to(env_text);
    const std::string where = directory.string();

    // Pipes rather than files: a file-size limit on the child must not reach its
    // standard output.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Standard input alone: the descriptor itself must not reach the tool.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || ::chdir(where.c_str()) != 0) ::_exit(127);
        ::dup2(null, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // The tool starts as a shell starts it in the foreground, whatever a test or
        // the test runner set for itself, and a signal that dumps core leaves no core
        // file among the test's files.
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) std::signal(s, SIG_DFL);
        }
        set_limit(RLIMIT_CORE, 0);
        if (limits.file_size_bytes >= 0) {
            set_limit(RLIMIT_FSIZE, limits.file_size_bytes);
            // As a shell's `trap '' XFSZ` would: the write then fails with EFBIG.
            std::signal(SIGXFSZ, SIG_IGN);
        }
#ifndef TINTFOLD_EXE_SANITIZED
        if (limits.address_space_bytes >= 0) set_limit(RLIMIT_AS, limits.address_space_bytes);
#endif
        if (limits.unprivileged) give_up_root();
        if (limits.hangup_ignored) std::signal(SIGHUP, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::alarm(hang_seconds);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    state_->pid = child;
    state_->out_fd = out_pipe[0];
    state_->err_fd = err_pipe[0];
}

tool_process::~tool_process() {
    if (state_->pid < 0) return;
    send(SIGKILL);
    try {
        finish();
    } catch (const std::exception&) {
    }
}

bool tool_process::wait_for(std::string_view text) {
    state& s = *state_;
    collect(s.out_fd, s.err_fd, s.run.out, s.run.err,
            [&] { return s.run.out.find(text) != std::string::npos; });
    return s.run.out.find(text) != std::string::npos;
}

void tool_process::send(int signal) {
    // Once reaped, the number may belong to another process.
    if (state_->pid >= 0 && !state_->ended) ::kill(state_->pid, signal);
}

bool tool_process::pause() {
    state& s = *state_;
    if (s.pid < 0 || s.ended) return false;
    ::kill(s.pid, SIGSTOP);
    int status = 0;
    while (true) {
        const pid_t got = ::waitpid(s.pid, &status, WUNTRACED);
        if (got < 0 && errno == EINTR) continue;
        if (got == s.pid && WIFSTOPPED(status)) return true;
        s.ended = true;
        s.status = status;
        return false;
    }
}

void tool_process::resume() {
    if (state_->pid >= 0 && !state_->ended) ::kill(state_->pid, SIGCONT);
}

bool tool_process::running() {
    state& s = *state_;
    if (s.pid >= 0 && !s.ended) s.ended = ::waitpid(s.pid, &s.status, WNOHANG) == s.pid;
    return s.pid >= 0 && !s.ended;
}

bool tool_is_emulated() { return tool_command.size() > 1; }

run_limits with_preloaded(const std::string& library, const std::vector<std::string>& settings) {
    run_limits limits{
        .wrapper = {"/usr/bin/env", (tool_is_emulated() ? "QEMU_SET_ENV=" : "") + ("LD_PRELOAD=" + library)}};
    limits.wrapper.insert(limits.wrapper.end(), settings.begin(), settings.end());
    return limits;
}

run_limits in_small_file_system(const std::string& mount_options, const std::string& fill,
                                const std::string& empty) {
    const std::string script = "set -e; mount -t tmpfs -o " + mount_options +
                               " tintfold-test full; cp -a setup/. full/; " + fill +
                               "; cd full; \"$@\"; cd ..; " + empty + "; cp -a full/. after/";
    return run_limits{
        .wrapper = {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script, "sh"}};
}

std::string small_file_system_missing(const std::filesystem::path& directory, const run_limits& limits) {
    if (!std::filesystem::exists(limits.wrapper.front())) return "no " + limits.wrapper.front();
    const tool_run probe = run_tintfold_exe(directory, {"-v"}, limits);
    if (probe.exit_status != 0 || !probe.err.empty()) {
        return "no user namespace to mount a small file system in: " + probe.err;
    }
    return {};
}

bool reachable_by_anyone(const std::filesystem::path& path) {
    for (std::filesystem::path at = std::filesystem::absolute(path);; at = at.parent_path()) {
        struct stat about {};
        if (::stat(at.c_str(), &about) != 0 || (about.st_mode & S_IXOTH) == 0) return false;
        if (at == at.parent_path()) return true;
    }
}

tool_run tool_process::finish() {
    state& s = *state_;
    collect(s.out_fd, s.err_fd, s.run.out, s.run.err, [] { return false; });
    if (s.pid >= 0) {
        while (!s.ended && ::waitpid(s.pid, &s.status, 0) < 0 && errno == EINTR) {
        }
        s.pid = -1;
        if (WIFEXITED(s.status)) s.run.exit_status = WEXITSTATUS(s.status);
        if (WIFSIGNALED(s.status)) s.run.signal = WTERMSIG(s.status);
    }
#ifdef TINTFOLD_EXE_SANITIZED
    // ASan announces every allocation it refuses under its bound; that line is the
    // sanitizer's, and the tool's own message about it is checked on standard output.
    static const std::regex refused(
        R"(==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n)");
    if (s.sanitizer_bound) s.run.err = std::regex_replace(s.run.err, refused, "");
#endif
#ifdef TINTFOLD_EXE_COVERAGE
    // The coverage runtime's, when a run's limits (file size, memory, descriptors)
    // leave it no way to write its counts; the tool's own output is checked as ever.
    static const std::regex profile_message(R"(LLVM Profile (Error|Warning): [^\n]*\n)");
    s.run.err = std::regex_replace(s.run.err, profile_message, "");
#endif
    return s.run;
}

}  // namespace tintfold::testing
