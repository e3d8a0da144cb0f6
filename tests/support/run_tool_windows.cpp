#include <windows.h>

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

// Reads a pipe until its writer has closed it.
void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

}  // namespace

tool_run run_tintfold_exe(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                          run_limits limits) {
    if (limits.file_size_bytes >= 0) throw std::invalid_argument("Windows has no file-size limit to set");
    const std::wstring program = tool_path();
    std::wstring line;
    append_quoted(line, program);
    for (const std::string& argument : arguments) {
        line += L' ';
        append_quoted(line, wide_from_utf8(argument));
    }

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    owned_handle out_read, out_write, err_read, err_write;
    if (!::CreatePipe(out_read.out(), out_write.out(), &inherited, 0) ||
        !::CreatePipe(err_read.out(), err_write.out(), &inherited, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // Only the child's ends are inherited, so that our ends see the end of the data
    // once the child is gone.
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    owned_handle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                       OPEN_EXISTING, 0, nullptr));

    // A job object bounds the memory the tool may commit, as RLIMIT_AS does on POSIX.
    owned_handle job;
    if (limits.address_space_bytes >= 0) {
        *job.out() = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION bound{};
        bound.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        bound.ProcessMemoryLimit = static_cast<SIZE_T>(limits.address_space_bytes);
        if (job.get() == nullptr ||
            !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &bound, sizeof bound)) {
            throw std::runtime_error("cannot set up the memory bound");
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION process{};
    const std::wstring where = directory.wstring();
    // Suspended until it is in the job, so that not one allocation escapes the bound.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                          where.c_str(), &startup, &process)) {
        throw std::runtime_error("CreateProcessW failed: error " + std::to_string(::GetLastError()));
    }
    owned_handle child(process.hProcess), thread(process.hThread);
    if (job.get() != nullptr && !::AssignProcessToJobObject(job.get(), child.get())) {
        ::TerminateProcess(child.get(), 1);
        throw std::runtime_error("cannot put the tool in its job");
    }
    ::ResumeThread(thread.get());
    out_write.reset();
    err_write.reset();
    nothing.reset();

    tool_run run;
    std::thread err_reader(drain, err_read.get(), std::ref(run.err));
    std::thread out_reader(drain, out_read.get(), std::ref(run.out));
    const bool hung = ::WaitForSingleObject(child.get(), hang_milliseconds) == WAIT_TIMEOUT;
    if (hung) ::TerminateProcess(child.get(), 1);
    out_reader.join();
    err_reader.join();
    DWORD status = 0;
    if (!hung && ::GetExitCodeProcess(child.get(), &status)) run.exit_status = static_cast<int>(status);
    return run;
}

}  // namespace tintfold::testing
