#include <algorithm>
#include <string>

#include "common/platform/console_window.h"
#include "common/platform/windows_calls.h"

namespace tintfold::platform {

// Writes as much of `text` as it takes.
void write_standard_output(std::string_view text) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode)) {
        // A console shows UTF-16; given bytes it would read them in its code page and
        // garble "µs" and every name outside it.
        const std::wstring wide = windows::wide_from_utf8(text);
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
        const DWORD ask = static_cast<DWORD>(std::min(text.size(), windows::largest_transfer));
        if (!::WriteFile(out, text.data(), ask, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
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

}  // namespace tintfold::platform
