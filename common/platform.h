#pragma once

// Every call the tool makes to the operating system goes through the headers of
// common/platform/, one a concern, so that the stages stay the same on every system;
// each has a POSIX and a Windows twin of the same shape (NAME_posix.cpp,
// NAME_windows.cpp).

#include "common/platform/console_window.h"  // standard output, the console window
#include "common/platform/files.h"           // opening, reading, writing, closing
#include "common/platform/pages.h"           // image-sized blocks of memory
#include "common/platform/process.h"         // the start of the run, its command line
#include "common/platform/save.h"            // the output's folder and the new file
