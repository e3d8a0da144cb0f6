#include "common/platform/process.h"
#include "common/platform/windows_calls.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace tintfold::platform {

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
    for (int i = 0; i < count; ++i) arguments.push_back(windows::utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

}  // namespace tintfold::platform
