#include <algorithm>
#include <cstdint>

#include "common/platform/files.h"
#include "common/platform/windows_calls.h"
#include "common/platform/windows_names.h"

namespace tintfold::platform {

using windows::error_from;
using windows::handle_of;
using windows::last_error;

namespace {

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

}  // namespace

std::string_view path_separators() {
    // "C:photo_8.bmp" lies in the current folder of drive C:, so the colon ends the
    // folder part too.
    return "\\/:";
}

os_error open_input(const std::string& name, owned_file& file) {
    if (names_a_stream(name)) return error_from(ERROR_INVALID_NAME);
    // Others may go on reading and writing the input; the tool only reads it once.
    owned_file opened;
    if (auto error =
            windows::open_file(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, opened)) {
        return error;
    }
    // "aux.bmp", "com1.bmp" and, with a console, "con.bmp" name devices in every
    // folder: the serial port or the keyboard, which would make the run wait for
    // data that may never come. The null device alone reads as an empty file.
    const HANDLE handle = handle_of(opened.get());
    if (::GetFileType(handle) == FILE_TYPE_CHAR && !is_null_device(handle))
        return error_from(ERROR_BAD_DEVICE);
    file = std::move(opened);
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
        const DWORD ask = static_cast<DWORD>(std::min(into.size() - got, windows::largest_transfer));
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

os_error write_all(file_handle file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(bytes.size(), windows::largest_transfer));
        if (!::WriteFile(handle_of(file), bytes.data(), ask, &n, nullptr)) return last_error();
        if (n == 0) return error_from(ERROR_WRITE_FAULT);
        bytes = bytes.subspan(n);
    }
    return {};
}

os_error close(file_handle file) {
    if (!::CloseHandle(handle_of(file))) return last_error();
    return {};
}

}  // namespace tintfold::platform
