// Holds a file open as another program would while a test runs. Says "holding" on
// standard output once the file is open, and lets it go when standard input ends.
//
//   tintfold_holder.exe [--unshared] FILE
//
// By default as a viewer: shared with readers alone, so that nobody else may write,
// rename or delete it. With --unshared as a program that has it open for writing:
// shared with no one, so that nobody else may open it at all.
//
// Exit status 0 after holding the file; 2 when it could not be opened.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string_view>

int main() {
    // The name as Windows gives it, whatever the code page.
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr) return 2;
    const bool unshared = count == 3 && std::wstring_view(arguments[1]) == L"--unshared";
    if (count != 2 && !unshared) return 2;
    const DWORD access = unshared ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const DWORD share = unshared ? 0 : FILE_SHARE_READ;
    const HANDLE held =
        ::CreateFileW(arguments[count - 1], access, share, nullptr, OPEN_EXISTING, 0, nullptr);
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
