#pragma once

// Standard output, and the console window the run may have of its own.
// console_window_posix.cpp and console_window_windows.cpp implement it.

#include <cstdint>
#include <string_view>

namespace tintfold::platform {

// Writes all of `text` to standard output, unchecked: a closed or full terminal must
// not stop a conversion that is otherwise going well.
void write_standard_output(std::string_view text);

// What decides whether the window the program runs in closes with it.
struct console_facts {
    std::uint32_t processes = 0;  // attached to the program's console, itself included; 0 without one
    bool input_is_console = false;
    bool output_is_console = false;
    // The console has a window: none when the program was started with CREATE_NO_WINDOW
    // or detached, as a GUI program or a service may start it.
    bool has_window = false;
    // The program runs on the desktop a user sees: not a service's, nor that of a
    // scheduled task that runs whether or not the user is logged on.
    bool on_users_desktop = false;
    // Under Wine, a program started from a Unix terminal holds a console of its own
    // that stands for the terminal, which stays open when the program ends.
    bool stands_for_terminal = false;
};

// Whether the system started the program in a console window of its own (a file
// dropped on the program, a double click, Send to), which closes the moment the run
// ends: the console holds this process alone, both ends of the run are on it, and a
// user can see it. Started from a terminal, a script, with a redirected end or
// without a window anyone could see, the answer is no: there, a wait for Enter would
// last for ever.
constexpr bool window_closes_with_run(const console_facts& facts) {
    return facts.processes == 1 && facts.input_is_console && facts.output_is_console && facts.has_window &&
           facts.on_users_desktop && !facts.stands_for_terminal;
}

// The facts about this process's console; on POSIX there is no such window, and the
// answer is always the default.
console_facts console_of_run();

// Returns once a line has been entered on standard input (Enter on a console), or
// when it ends or fails.
void wait_for_enter();

}  // namespace tintfold::platform
