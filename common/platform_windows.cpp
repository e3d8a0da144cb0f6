// Windows, through the wide-character Win32 API rather than the C runtime: CreateFileW
// takes any name the file system holds (the C runtime's narrow calls only those of
// the ANSI code page), files are binary by nature (no LF to CR LF, no stop at 0x1A),
// sizes and offsets are 64-bit, GetFileType tells a disk file from the devices and
// pipes that share its name space (NUL, CON, \\.\pipe\...), and every failure keeps
// its system error code, whose own text FormatMessageW gives.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/platform_windows_names.h"

namespace tintfold::platform {
namespace {

// ReadFile and WriteFile count in 32 bits; larger transfers go in pieces.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string utf8_from_wide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

// The system's sentence for `code`, as the rest of the tool prints strerror's: no
// line break and no full stop at the end ("Access is denied").
std::string message_of(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? std::wstring_view(buffer, length) : std::wstring_view());
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    if (!text.empty() && text.back() == L'.') text.pop_back();
    if (text.empty()) return "system error " + std::to_string(code);
    return utf8_from_wide(text);
}

os_error error_from(DWORD code) {
    os_error error;
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            error.kind = os_error::failure::not_found;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            error.kind = os_error::failure::already_exists;
            break;
        default:
            error.kind = os_error::failure::other;
    }
    error.message = message_of(code);
    return error;
}

os_error last_error() { return error_from(::GetLastError()); }

HANDLE handle_of(file_handle file) { return reinterpret_cast<HANDLE>(file.native); }

file_handle file_of(HANDLE handle) { return file_handle{reinterpret_cast<std::intptr_t>(handle)}; }

// `name` as the file calls take it. A path whose full form has MAX_PATH characters
// or more, which they refuse unless the system has long paths switched on (the
// manifest asks for them, an administrator grants them), is given in full behind
// "\\?\", which they take up to 32767 characters long: so the temporary file, 22
// characters longer than the output's name, is accepted wherever the output is.
std::wstring system_path(const std::string& name) {
    std::wstring wide = wide_from_utf8(name);
    if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
    const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length <= MAX_PATH) return wide;  // the length counts the terminating zero
    std::wstring full(length, L'\0');
    const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return wide;
    full.resize(written);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return wide;
}

os_error open_file(const std::string& name, DWORD access, DWORD share, DWORD disposition, file_handle& file) {
    const HANDLE handle = ::CreateFileW(system_path(name).c_str(), access, share, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    file = file_of(handle);
    return {};
}

// Whether `handle` is the null device (NUL), which the file system's own query tells
// from every other character device; ntdll alone has it.
bool is_null_device(HANDLE handle) {
    struct device_information {
        ULONG device_type;
        ULONG characteristics;
    };
    struct io_status {
        void* status;
        ULONG_PTR information;
    };
    using query_volume = LONG(WINAPI*)(HANDLE, io_status*, void*, ULONG, int);
    constexpr int file_fs_device_information = 4;
    constexpr ULONG file_device_null = 0x15;
    static const auto query = reinterpret_cast<query_volume>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryVolumeInformationFile")));
    device_information device{};
    io_status io{};
    return query != nullptr && query(handle, &io, &device, sizeof device, file_fs_device_information) >= 0 &&
           device.device_type == file_device_null;
}

// The temporary file that an interruption removes. The console control handler runs
// on a thread of its own, so the name is guarded by a lock; the handler keeps the
// lock once it has deleted the file, which stops a rename from bringing the file
// back in the moment before the process ends.
SRWLOCK temporary_lock = SRWLOCK_INIT;
std::wstring temporary_name;

BOOL WINAPI remove_temporary_then_end(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    undo_interrupted_run();
    // Not handled: the next handler, in the end the system's, ends the process as
    // the interruption would have.
    return FALSE;
}

void install_interruption_handler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ::SetConsoleCtrlHandler(remove_temporary_then_end, TRUE);
}

class temporary_guard {
  public:
    temporary_guard() { ::AcquireSRWLockExclusive(&temporary_lock); }
    ~temporary_guard() { ::ReleaseSRWLockExclusive(&temporary_lock); }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;
};

void forget_temporary(const std::wstring& name) {
    if (!temporary_name.empty() && name == temporary_name) temporary_name.clear();
}

// Windows refuses to write or replace a file marked read-only, whoever asks; Wine
// leaves that to Unix permissions, which do not hold back root. Asking first keeps
// the promise everywhere, with the message Windows gives.
os_error refuse_read_only(const std::wstring& name) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return error_from(ERROR_ACCESS_DENIED);
    }
    return {};
}

}  // namespace

// Writes as much of `text` as it takes.
void write_standard_output(std::string_view text) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode)) {
        // A console shows UTF-16; given bytes it would read them in its code page and
        // garble "µs" and every name outside it.
        const std::wstring wide = wide_from_utf8(text);
        std::wstring_view rest = wide;
        while (!rest.empty()) {
            DWORD written = 0;
            const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
            if (!::WriteConsoleW(out, rest.data(), ask, &written, nullptr) || written == 0) return;
            rest.remove_prefix(written);
        }
        return;
    }
    // A file or a pipe gets the bytes as they are: UTF-8, lines ending in LF.
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD ask = static_cast<DWORD>(std::min(text.size(), largest_transfer));
        if (!::WriteFile(out, text.data(), ask, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

void undo_interrupted_run() {
    // The lock is kept once the file is deleted, which stops a rename on another
    // thread from bringing it back in the moment before the process ends. The file is
    // still open for writing; it was opened for sharing with deletion, so it goes when
    // the process closes it on the way out.
    ::AcquireSRWLockExclusive(&temporary_lock);
    if (!temporary_name.empty()) ::DeleteFileW(temporary_name.c_str());
    temporary_name.clear();
}

void start_process() {
    // A name on an empty removable drive must fail as an error, not pop up a dialog
    // box that waits for someone to click it.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> command_line(int argc, char** argv) {
    // The narrow argv holds the arguments in the ANSI code page, which cannot spell
    // most names; the wide command line holds them as typed.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

console_facts console_of_run() {
    console_facts facts;
    DWORD ids[2];
    facts.processes = ::GetConsoleProcessList(ids, 2);
    DWORD mode = 0;
    facts.input_is_console = ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    facts.output_is_console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    // Whether it shows is not asked here: Windows Terminal, the default console of
    // Windows 11, hands a program a hidden stand-in window, and its tab would close.
    const HWND window = ::GetConsoleWindow();
    facts.has_window = window != nullptr;
    // A service, or a task that runs while nobody is logged on, has a window station of
    // its own that no one sees.
    USEROBJECTFLAGS station{};
    facts.on_users_desktop = ::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &station,
                                                         sizeof station, nullptr) &&
                             (station.dwFlags & WSF_VISIBLE) != 0;
    // The Unix shell that started a program under Wine is no Windows process, so the
    // console holds the program alone; but no window of Wine's shows it.
    const bool under_wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    facts.stands_for_terminal = under_wine && !::IsWindowVisible(window);
    return facts;
}

void wait_for_enter() {
    // A console in its usual line mode hands over the line once Enter is pressed.
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD n = 0;
    while (::ReadFile(in, &c, 1, &n, nullptr) && n == 1 && c != '\n' && c != '\r') {
    }
}

std::string_view path_separators() {
    // "C:photo_8.bmp" lies in the current folder of drive C:, so the colon ends the
    // folder part too.
    return "\\/:";
}

os_error open_input(const std::string& name, file_handle& file) {
    if (names_a_stream(name)) return error_from(ERROR_INVALID_NAME);
    // Others may go on reading and writing the input; the tool only reads it once.
    if (auto error = open_file(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, file)) {
        return error;
    }
    // "aux.bmp", "com1.bmp" and, with a console, "con.bmp" name devices in every
    // folder: the serial port or the keyboard, which would make the run wait for
    // data that may never come. The null device alone reads as an empty file.
    if (::GetFileType(handle_of(file)) == FILE_TYPE_CHAR && !is_null_device(handle_of(file))) {
        ::CloseHandle(handle_of(file));
        file = {};
        return error_from(ERROR_BAD_DEVICE);
    }
    return {};
}

// Reads of every kind of file wait for data already.
os_error wait_for_data(file_handle /*file*/) { return {}; }

os_error status_of(file_handle file, file_status& status) {
    const HANDLE handle = handle_of(file);
    // NUL and CON are character devices, \\.\pipe\ names pipes: like a FIFO or a
    // device on POSIX, they are never sized, replaced or removed.
    ::SetLastError(NO_ERROR);
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return last_error();
    status = file_status{};
    if (type != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION about{};
    if (!::GetFileInformationByHandle(handle, &about)) return last_error();
    status.regular = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    status.size = status.regular ? (std::uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow : 0;
    status.device = about.dwVolumeSerialNumber;
    status.number = (std::uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
    const auto ticks = [](FILETIME t) {
        return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    status.modified = ticks(about.ftLastWriteTime);
    // The change time, which a rewrite that restores the write time still moves, where
    // the file system keeps one.
    FILE_BASIC_INFO basic{};
    status.changed = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                         ? basic.ChangeTime.QuadPart
                         : status.modified;
    return {};
}

os_error read(file_handle file, std::span<std::uint8_t> into, std::size_t& got) {
    got = 0;
    while (got < into.size()) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(into.size() - got, largest_transfer));
        if (!::ReadFile(handle_of(file), into.data() + got, ask, &n, nullptr)) {
            // The other end of a pipe has closed or let go: that is the end of the data.
            const DWORD code = ::GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_HANDLE_EOF)
                break;
            return error_from(code);
        }
        if (n == 0) break;
        got += n;
    }
    return {};
}

os_error skip(file_handle file, std::uint64_t count) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(count);
    if (count > 0 && !::SetFilePointerEx(handle_of(file), distance, nullptr, FILE_CURRENT))
        return last_error();
    return {};
}

// The heap hands blocks of this size to the system's own page allocation already.
std::uint8_t* allocate_pages(std::size_t size) {
    return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
}

bool prepare_pages(std::uint8_t* /*block*/, std::size_t /*start*/, std::size_t /*size*/) { return true; }

std::uint8_t* resize_pages(std::uint8_t* block, std::size_t /*size*/, std::size_t new_size) {
    return static_cast<std::uint8_t*>(std::realloc(block, new_size == 0 ? 1 : new_size));
}

void release_pages(std::uint8_t* block, std::size_t /*size*/) { std::free(block); }

struct folder_access {
    static const std::string& path(const folder& in) { return in.path_; }
    static folder of(const std::string& path) {
        folder made;
        made.path_ = path;
        return made;
    }
    static folder duplicate(const folder& in) { return of(in.path_); }
};

// Opens what stands at an output's name for writing, as it is: a missing file fails
// with not_found.
os_error open_existing_output(const std::string& name, file_handle& file) {
    // A stream's temporary file would be a stream of the same file, which may be the input.
    if (names_a_stream(name)) return error_from(ERROR_INVALID_NAME);
    if (auto error = refuse_read_only(system_path(name))) return error;
    // A pipe (\\.\pipe\...) with nobody serving it does not exist, so the open fails
    // at once, as a FIFO without a reader does on POSIX.
    return open_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, file);
}

folder::~folder() = default;

os_error open_folder(const std::string& path, folder& opened) {
    // "in.bmp:" would put every file made in it into streams of in.bmp.
    if (names_a_stream(path)) return error_from(ERROR_INVALID_NAME);
    // Windows names files by whole paths only; the folder is its path, which ends in a
    // separator or is empty (the current folder), so that a name is simply appended.
    opened = folder_access::of(path);
    return {};
}

os_error create_temporary(const folder& in, const std::string& name, file_handle& file) {
    install_interruption_handler();
    const temporary_guard held;
    std::wstring wide = system_path(folder_access::path(in) + name);
    // Shared for deletion, so that an interruption can delete it while it is open.
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    temporary_name = std::move(wide);
    file = file_of(handle);
    return {};
}

os_error write_all(file_handle file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(bytes.size(), largest_transfer));
        if (!::WriteFile(handle_of(file), bytes.data(), ask, &n, nullptr)) return last_error();
        if (n == 0) return error_from(ERROR_WRITE_FAULT);
        bytes = bytes.subspan(n);
    }
    return {};
}

os_error flush_to_disk(file_handle file) {
    if (!::FlushFileBuffers(handle_of(file))) return last_error();
    return {};
}

os_error close(file_handle file) {
    if (!::CloseHandle(handle_of(file))) return last_error();
    return {};
}

os_error replace(const folder& in, const std::string& from, const std::string& to) {
    const temporary_guard held;
    const std::wstring wide_from = system_path(folder_access::path(in) + from);
    if (!::MoveFileExW(wide_from.c_str(), system_path(folder_access::path(in) + to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    forget_temporary(wide_from);
    return {};
}

os_error remove(const folder& in, const std::string& name) {
    const temporary_guard held;
    const std::wstring wide = system_path(folder_access::path(in) + name);
    if (!::DeleteFileW(wide.c_str())) return last_error();
    forget_temporary(wide);
    return {};
}

// Windows has no links of the POSIX kind to follow into a device: what opens at the
// name decides, and only a file on a disk is replaced rather than written into.
os_error examine_output(const folder& in, const std::string& name, output_occupant& found) {
    found = {};
    file_handle existing;
    if (auto error = open_existing_output(folder_access::path(in) + name, existing)) {
        if (error.kind == os_error::failure::not_found) return {};
        return error;
    }
    owned_file opened{existing};
    file_status status;
    if (status_of(existing, status) || !status.regular) {
        found.what = output_occupant::kind::stream;
        found.stream = std::move(opened);
        return {};
    }
    found.what = output_occupant::kind::replaceable;
    return {};
}

os_error temporary_file::create(const folder& in, const std::string& name, temporary_file& made) {
    temporary_file file;
    file.in_ = folder_access::duplicate(in);
    if (auto error = create_temporary(in, name, file.file_)) return error;
    file.name_ = name;
    made = std::move(file);
    return {};
}

// Windows keeps no permission bits, only a read-only attribute, and a read-only output
// cannot be replaced in the first place; the new file stays a plain one.
temporary_file::failure temporary_file::commit(const std::string& to,
                                               const std::optional<file_owner>& /*keep*/) {
    if (auto error = flush_to_disk(file_)) return {step::sync, std::move(error)};
    if (auto error = platform::close(std::exchange(file_, file_handle{})))
        return {step::close, std::move(error)};
    if (auto error = replace(in_, name_, to)) return {step::rename, std::move(error)};
    name_.clear();
    return {};
}

temporary_file::~temporary_file() {
    if (file_ != file_handle{}) platform::close(file_);
    if (!name_.empty()) remove(in_, name_);
}

}  // namespace tintfold::platform
