// Holds a file open as another program would while a test runs: a viewer that shares
// it with readers alone, so that nobody else may write, rename or delete it. Says
// "holding" on standard output once the file is open, and lets it go when standard
// input ends.
//
//   tintfold_holder.exe FILE
//
// Exit status 0 after holding the file; 2 when it could not be opened.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

int main() {
    // The name as Windows gives it, whatever the code page.
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2) return 2;
    const HANDLE held =
        ::CreateFileW(arguments[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
    std::puts("holding");
    std::fflush(stdout);
    char buffer[256];
    DWORD read = 0;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    ::CloseHandle(held);
    return 0;
}
