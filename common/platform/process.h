#pragma once

// The process itself: how it starts and the command line it was given.
// process_posix.cpp and process_windows.cpp implement it.

#include <string>
#include <vector>

namespace tintfold::platform {

// Once, before anything else: a failed write must come back as an error to report
// rather than kill the run half-way.
void start_process();

// Marks `function`, of the program, to run before anything else: before even the code
// that the libraries the program uses run ahead of main (Highway's allocates), where
// the system offers that (an ELF executable's preinit array). The program calls it
// again first thing in main, for the systems that do not.
#if defined(__ELF__)
#define TINTFOLD_RUN_FIRST(function) \
    [[gnu::section(".preinit_array"), gnu::used]] static void (*const run_first_##function)() = function
#else
#define TINTFOLD_RUN_FIRST(function) static_assert(true)
#endif

// The command line, the program's name first, in the form the functions here take
// names in: the bytes as given on POSIX, UTF-8 on Windows.
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace tintfold::platform
