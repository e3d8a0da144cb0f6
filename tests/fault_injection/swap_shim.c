// A library preloaded into the tool (LD_PRELOAD) that plays another program racing
// it: with TINTFOLD_SWAP=NAME, the first time the tool opens NAME for writing, what
// stands there is first removed and a regular file holding "planted" is made in its
// place, so that the open meets a file the tool never looked at. On ext4 the new file
// is often given the number of the one it replaced.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int openat(int at, const char* name, int flags, ...) {
    static int (*real)(int, const char*, int, ...);
    static int swapped;
    if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list rest;
        va_start(rest, flags);
        mode = (mode_t)va_arg(rest, int);
        va_end(rest);
    }
    const char* swap = getenv("TINTFOLD_SWAP");
    if (!swapped && swap != NULL && strcmp(name, swap) == 0 && (flags & O_ACCMODE) != O_RDONLY) {
        swapped = 1;
        unlinkat(at, name, 0);
        const int planted = real(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (planted >= 0) {
            if (write(planted, "planted", 7) != 7) abort();
            close(planted);
        }
    }
    return real(at, name, flags, mode);
}
