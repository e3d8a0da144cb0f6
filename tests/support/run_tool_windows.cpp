#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

// Milliseconds after which a child that has not finished is ended, so that a hang
// shows as a failure (exit status -1) instead of stalling the suite.
constexpr DWORD hang_milliseconds = 60'000;

std::wstring wide_from_utf8(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::wstring wide(
        static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

// One argument as CommandLineToArgvW and the C runtime split it again: in quotes,
// with the backslashes before a quote (and at the end) doubled.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// The tool sits beside the test program.
std::wstring tool_path() {
    std::wstring own(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
        if (length == 0) throw std::runtime_error("GetModuleFileNameW failed");
        if (length < own.size()) {
            own.resize(length);
            break;
        }
        own.resize(2 * own.size());
    }
    return own.substr(0, own.find_last_of(L"\\/") + 1) + wide_from_utf8(TINTFOLD_EXE);
}

class owned_handle {
  public:
    explicit owned_handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~owned_handle() { reset(); }
    owned_handle(const owned_handle&) = delete;
    owned_handle& operator=(const owned_handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_;
};

// Ignores the Ctrl+C and Ctrl+Break that the test sends to the console it shares
// with the run. A handler, not SetConsoleCtrlHandler(nullptr, TRUE): that setting
// would be inherited by the run and make it ignore them too.
BOOL WINAPI ignore_interruption(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

struct tool_process::state {
    owned_handle process, job, out_read, err_read;
    std::mutex lock;
    std::condition_variable grown;
    bool out_closed = false;
    bool finished = false;
    tool_run run;
    std::thread out_reader, err_reader;

    // Reads a pipe until the run has closed it.
    void drain(HANDLE pipe, std::string tool_run::*into, bool is_out) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            const std::lock_guard held(lock);
            (run.*into).append(buffer, n);
            grown.notify_all();
        }
        const std::lock_guard held(lock);
        if (is_out) out_closed = true;
        grown.notify_all();
    }
};

tool_process::tool_process(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                           run_limits limits)
    : state_(std::make_unique<state>()) {
    if (limits.file_size_bytes >= 0 || limits.unprivileged || limits.hangup_ignored ||
        !limits.wrapper.empty()) {
        throw std::invalid_argument("a limit Windows does not have");
    }
    const std::wstring program = tool_path();
    std::wstring line;
    append_quoted(line, program);
    for (const std::string& argument : arguments) {
        line += L' ';
        append_quoted(line, wide_from_utf8(argument));
    }

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    owned_handle out_write, err_write;
    if (!::CreatePipe(state_->out_read.out(), out_write.out(), &inherited, 0) ||
        !::CreatePipe(state_->err_read.out(), err_write.out(), &inherited, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // Only the run's ends are inherited, so that ours see the end of the data once
    // the run is gone.
    ::SetHandleInformation(state_->out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(state_->err_read.get(), HANDLE_FLAG_INHERIT, 0);
    owned_handle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                       OPEN_EXISTING, 0, nullptr));

    // A job object bounds the memory the run may commit, as RLIMIT_AS does on POSIX
    // (Windows holds to it; Wine 8 does not).
    if (limits.address_space_bytes >= 0) {
        *state_->job.out() = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION bound{};
        bound.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        bound.ProcessMemoryLimit = static_cast<SIZE_T>(limits.address_space_bytes);
        if (state_->job.get() == nullptr ||
            !::SetInformationJobObject(state_->job.get(), JobObjectExtendedLimitInformation, &bound,
                                       sizeof bound)) {
            throw std::runtime_error("cannot set up the memory bound");
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = limits.console_output != nullptr ? limits.console_output : out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION process{};
    const std::wstring where = directory.wstring();
    // Suspended until it is in the job, so that not one allocation escapes the bound.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                          where.c_str(), &startup, &process)) {
        throw std::runtime_error("CreateProcessW failed: error " + std::to_string(::GetLastError()));
    }
    *state_->process.out() = process.hProcess;
    const owned_handle thread(process.hThread);
    if (state_->job.get() != nullptr && !::AssignProcessToJobObject(state_->job.get(), process.hProcess)) {
        ::TerminateProcess(process.hProcess, 1);
        throw std::runtime_error("cannot put the run in its job");
    }
    ::ResumeThread(thread.get());
    state& s = *state_;
    s.out_reader = std::thread([&s] { s.drain(s.out_read.get(), &tool_run::out, true); });
    s.err_reader = std::thread([&s] { s.drain(s.err_read.get(), &tool_run::err, false); });
}

tool_process::~tool_process() {
    if (state_->finished) return;
    ::TerminateProcess(state_->process.get(), 1);
    finish();
}

bool tool_process::wait_for(std::string_view text) {
    state& s = *state_;
    std::unique_lock held(s.lock);
    s.grown.wait_for(held, std::chrono::milliseconds(hang_milliseconds),
                     [&] { return s.out_closed || s.run.out.find(text) != std::string::npos; });
    return s.run.out.find(text) != std::string::npos;
}

void tool_process::send(int signal) {
    if (!running()) return;
    if (signal == SIGINT || signal == SIGBREAK) {
        static const bool ignoring = ::SetConsoleCtrlHandler(ignore_interruption, TRUE);
        (void)ignoring;
        ::GenerateConsoleCtrlEvent(signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0);
        return;
    }
    ::TerminateProcess(state_->process.get(), 1);
}

bool tool_process::running() {
    return !state_->finished && ::WaitForSingleObject(state_->process.get(), 0) == WAIT_TIMEOUT;
}

tool_run tool_process::finish() {
    state& s = *state_;
    if (s.finished) return s.run;
    const bool hung = ::WaitForSingleObject(s.process.get(), hang_milliseconds) == WAIT_TIMEOUT;
    if (hung) ::TerminateProcess(s.process.get(), 1);
    s.out_reader.join();
    s.err_reader.join();
    s.finished = true;
    DWORD status = 0;
    if (!hung && ::GetExitCodeProcess(s.process.get(), &status)) s.run.exit_status = static_cast<int>(status);
    return s.run;
}

}  // namespace tintfold::testing
