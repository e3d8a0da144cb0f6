// Opens a program or a shortcut with files, as Explorer does when files are dropped on
// the program or sent to it from the "Send to" menu, then plays the user at the window
// that opens: waits for the line that asks for Enter, prints everything the window
// shows on standard output, presses Enter and waits for the program to end. The first
// file must convert (its output, NAME_8.bmp for NAME.bmp, tells that the run is under
// way).
//
//   tintfold_launcher.exe PROGRAM_OR_SHORTCUT FILE...
//
// Exit status 0 when the window asked for Enter and the program ended after it; 1 when
// either did not happen within a minute (the window's text is printed all the same);
// 2 when nothing could be started. Needs a desktop that shows console windows (under
// Wine, an X display).

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <string_view>

namespace {

constexpr DWORD patience_ms = 60'000;
constexpr std::wstring_view asks_for_enter = L"Press Enter to close this window.";

// One argument on a command line, as CommandLineToArgvW splits it again; file names
// hold no quote.
std::wstring quoted(const wchar_t* argument) { return L"\"" + std::wstring(argument) + L"\""; }

// Everything the console of `process` shows, row by row with trailing blanks cut, or
// nothing when it cannot be reached. Leaves this program without a console.
std::wstring text_of_console(DWORD process) {
    ::FreeConsole();
    if (!::AttachConsole(process)) return {};
    std::wstring text;
    const HANDLE screen =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(screen, &info)) {
        const SHORT width = info.dwSize.X;
        for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
            std::wstring line(static_cast<std::size_t>(width), L' ');
            DWORD got = 0;
            ::ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(width), COORD{0, row},
                                          &got);
            line.resize(got);
            line.erase(line.find_last_not_of(L' ') + 1);
            text += line + L"\n";
        }
    }
    if (screen != INVALID_HANDLE_VALUE) ::CloseHandle(screen);
    ::FreeConsole();
    return text;
}

void press_enter(DWORD process) {
    ::FreeConsole();
    if (!::AttachConsole(process)) return;
    const HANDLE keyboard =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    INPUT_RECORD keys[2]{};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    ::WriteConsoleInputW(keyboard, keys, 2, &written);
    ::CloseHandle(keyboard);
    ::FreeConsole();
}

void print(HANDLE out, std::wstring_view text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    DWORD written = 0;
    ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) return 2;
    std::wstring files;
    for (int i = 2; i < count; ++i) files += (i > 2 ? L" " : L"") + quoted(arguments[i]);
    // Standard output stays where the caller put it while this program visits the
    // console of the other.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);

    // A shortcut starts its target with the files, in its folder.
    std::wstring target = arguments[1], folder;
    if (target.size() > 4 && ::lstrcmpiW(target.c_str() + target.size() - 4, L".lnk") == 0) {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IShellLinkW* link = nullptr;
        IPersistFile* file = nullptr;
        wchar_t path[MAX_PATH] = {}, directory[MAX_PATH] = {};
        if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link))) ||
            FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
            FAILED(file->Load(target.c_str(), STGM_READ)) ||
            FAILED(link->GetPath(path, MAX_PATH, nullptr, 0))) {
            return 2;
        }
        link->GetWorkingDirectory(directory, MAX_PATH);
        file->Release();
        link->Release();
        target = path;
        folder = directory;
    }

    // Explorer has no console: the program gets one of its own, in a window.
    ::FreeConsole();
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    start.lpVerb = L"open";
    start.lpFile = target.c_str();
    start.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    start.lpParameters = files.c_str();
    start.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&start) || start.hProcess == nullptr) return 2;
    const DWORD process = ::GetProcessId(start.hProcess);

    // Attached to the program's console, this program would count as a second process
    // on it, so it stays away until the program has read who shares its console: once
    // the first file's output is there.
    const std::wstring first = count > 2 ? arguments[2] : L"";
    const std::wstring first_output =
        first.substr(0, first.size() >= 4 ? first.size() - 4 : first.size()) + L"_8.bmp";
    DWORD waited = 0;
    for (; waited < patience_ms && ::GetFileAttributesW(first_output.c_str()) == INVALID_FILE_ATTRIBUTES;
         waited += 100) {
        if (::WaitForSingleObject(start.hProcess, 100) == WAIT_OBJECT_0) break;
    }
    std::wstring shown;
    bool asked = false;
    for (; waited < patience_ms && !asked; waited += 200) {
        if (::WaitForSingleObject(start.hProcess, 200) == WAIT_OBJECT_0) break;
        shown = text_of_console(process);
        const std::size_t end = shown.find_last_not_of(L"\n");
        asked = end != std::wstring::npos && shown.substr(0, end + 1).ends_with(asks_for_enter);
    }
    print(out, shown);
    if (!asked) {
        ::TerminateProcess(start.hProcess, 1);
        return 1;
    }
    // The program waits for the line until Enter, and ends then.
    if (::WaitForSingleObject(start.hProcess, 1000) != WAIT_TIMEOUT) return 1;
    press_enter(process);
    if (::WaitForSingleObject(start.hProcess, patience_ms) != WAIT_OBJECT_0) {
        ::TerminateProcess(start.hProcess, 1);
        return 1;
    }
    return 0;
}
