#include "support/run_tool.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <stdexcept>

#include "support/bmp_fixture.h"

namespace tintfold::testing {
namespace {

std::string slurp(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

tool_run run_tintfold_exe(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                          run_limits limits) {
    temp_dir capture;
    const std::string out_path = capture / "stdout";
    const std::string err_path = capture / "stderr";
    std::vector<std::string> argv_text{TINTFOLD_EXE};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || null < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (limits.file_size_bytes >= 0) {
            const rlimit limit{static_cast<rlim_t>(limits.file_size_bytes),
                               static_cast<rlim_t>(limits.file_size_bytes)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // As a shell's `trap '' XFSZ` would: the write then fails with EFBIG.
            std::signal(SIGXFSZ, SIG_IGN);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    tool_run run;
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    const int out = ::open(out_path.c_str(), O_RDONLY);
    const int err = ::open(err_path.c_str(), O_RDONLY);
    run.out = slurp(out);
    run.err = slurp(err);
    ::close(out);
    ::close(err);
    return run;
}

std::string mask_elapsed(const std::string& out) {
    static const std::regex elapsed(R"(Finished in [0-9.]+(ns|µs|ms|s|m[0-9.]+s)$)");
    return std::regex_replace(out, elapsed, "Finished in <time>");
}

}  // namespace tintfold::testing
