#pragma once

// What the Windows twins of the platform layer share, through the wide-character Win32
// API rather than the C runtime: CreateFileW takes any name the file system holds (the
// C runtime's narrow calls only those of the ANSI code page), files are binary by
// nature (no LF to CR LF, no stop at 0x1A), sizes and offsets are 64-bit, and every
// failure keeps its system error code, whose own text FormatMessageW gives. Private to
// the layer.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/platform/files.h"

namespace tintfold::platform::windows {

// ReadFile and WriteFile count in 32 bits; larger transfers go in pieces.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

inline std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

inline std::string utf8_from_wide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

// The system's sentence for `code`, as the rest of the tool prints strerror's: no
// line break and no full stop at the end ("Access is denied").
inline std::string message_of(DWORD code) {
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

inline os_error error_from(DWORD code) {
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

inline os_error last_error() { return error_from(::GetLastError()); }

inline HANDLE handle_of(file_handle file) { return reinterpret_cast<HANDLE>(file.native); }

inline file_handle file_of(HANDLE handle) { return file_handle{reinterpret_cast<std::intptr_t>(handle)}; }

// `name` as the file calls take it. A path whose full form has MAX_PATH characters
// or more, which they refuse unless the system has long paths switched on (the
// manifest asks for them, an administrator grants them), is given in full behind
// "\\?\", which they take up to 32767 characters long: so the temporary file, 22
// characters longer than the output's name, is accepted wherever the output is.
inline std::wstring system_path(const std::string& name) {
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

inline os_error open_file(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                          owned_file& file) {
    const HANDLE handle = ::CreateFileW(system_path(name).c_str(), access, share, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    file = owned_file{file_of(handle)};
    return {};
}

}  // namespace tintfold::platform::windows
