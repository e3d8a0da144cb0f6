// A library preloaded into the tool (LD_PRELOAD) that stands between it and the C
// library's system calls, for the sweep in sweep.py. With TINTFOLD_FAULT_TRACE=PATH
// it lets every call through and writes, when the run ends, one line per call it saw:
// the call's kind, where in which program it was made, and whether it was a transfer
// on standard output or error. With TINTFOLD_FAULT=KIND:N:HOW it makes the Nth call
// (from 1) of KIND fail, HOW being an errno name (EIO, ENOSPC, ...), "short", for a
// read or write that moves half of what was asked, or "none", for a write that moves
// nothing and says so with 0; up to four such faults, separated
// by commas, for a failure that follows a short transfer. A failed allocation is
// always ENOMEM. Nothing is ever printed: the run's own output must be all there is.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

// The kinds of call, in the names the traces and TINTFOLD_FAULT use.
// clang-format off
#define KINDS(X) \
    X(open) X(openat) X(read) X(write) X(fstat) X(fstatat) X(lseek) X(fcntl) \
    X(fsync) X(fdatasync) X(close) X(faccessat) X(chmod) X(fchmod) X(fchmodat) X(chown) \
    X(fchown) X(fchownat) X(rename) X(renameat) X(renameat2) X(link) X(linkat) X(unlink) \
    X(unlinkat) X(mmap) X(mremap) X(madvise) X(flistxattr) X(fgetxattr) X(fsetxattr) X(fremovexattr) \
    X(listxattr) X(llistxattr) X(getxattr) X(lgetxattr) X(setxattr) X(lsetxattr) X(removexattr) X(lremovexattr) \
    X(malloc) X(calloc) X(realloc) X(aligned_alloc) X(posix_memalign) X(memalign) X(getentropy) X(dup) \
    X(dup3)
// clang-format on

enum kind {
#define AS_ENUM(name) kind_##name,
    KINDS(AS_ENUM)
#undef AS_ENUM
        kind_count
};

static const char* const kind_names[] = {
#define AS_NAME(name) #name,
    KINDS(AS_NAME)
#undef AS_NAME
};

static const struct {
    const char* name;
    int code;
} errno_names[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},       {"ENOMEM", ENOMEM},
    {"EINTR", EINTR},   {"EACCES", EACCES}, {"EPERM", EPERM},         {"EROFS", EROFS},
    {"EXDEV", EXDEV},   {"EINVAL", EINVAL}, {"EMFILE", EMFILE},       {"ENOTSUP", ENOTSUP},
    {"EFBIG", EFBIG},   {"EAGAIN", EAGAIN}, {"EOVERFLOW", EOVERFLOW}, {"ENODATA", ENODATA},
    {"ERANGE", ERANGE}, {"EBUSY", EBUSY},   {"ENOENT", ENOENT},       {"EEXIST", EEXIST},
};

static unsigned long seen[kind_count];
static int ready;  // the real functions are found; counting may start
#define FAULT_ROOM 4
static struct fault {
    int kind;
    unsigned long at;  // the occurrence, from 1
    int code;          // 0 for a short transfer
} faults[FAULT_ROOM];
static int fault_count;
static int fault_code;  // of the fault that struck last
// The code of a transfer that moves nothing; 0 stands for a short one.
enum { nothing = -2 };

// The trace, kept in a fixed array: the shim allocates nothing of its own.
#define TRACE_ROOM 200000
static struct event {
    unsigned char kind;
    unsigned char part;  // 1 for standard output or error, 0 otherwise
    uintptr_t site;      // offset within its object
    unsigned object;     // index into objects[]
} trace[TRACE_ROOM];
static unsigned long traced;
static int tracing;
static char trace_path[4096];
#define OBJECT_ROOM 64
static const void* objects[OBJECT_ROOM];
static char object_names[OBJECT_ROOM][256];
static unsigned object_count;

#define REAL(name) static __typeof__(name)* real_##name
REAL(open);
REAL(openat);
REAL(read);
REAL(write);
REAL(fstat);
REAL(fstatat);
REAL(lseek);
REAL(fcntl);
REAL(fsync);
REAL(fdatasync);
REAL(close);
REAL(faccessat);
REAL(chmod);
REAL(fchmod);
REAL(fchmodat);
REAL(chown);
REAL(fchown);
REAL(fchownat);
REAL(rename);
REAL(renameat);
REAL(renameat2);
REAL(link);
REAL(linkat);
REAL(unlink);
REAL(unlinkat);
REAL(mmap);
REAL(mremap);
REAL(madvise);
REAL(flistxattr);
REAL(fgetxattr);
REAL(fsetxattr);
REAL(fremovexattr);
REAL(listxattr);
REAL(llistxattr);
REAL(getxattr);
REAL(lgetxattr);
REAL(setxattr);
REAL(lsetxattr);
REAL(removexattr);
REAL(lremovexattr);
REAL(getentropy);
REAL(dup);
REAL(dup3);

static int code_of(const char* name) {
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i) {
        if (strcmp(errno_names[i].name, name) == 0) return errno_names[i].code;
    }
    return -1;
}

// Reads "KIND:N:HOW[,KIND:N:HOW...]"; what does not parse is left out.
static void parse_faults(const char* text) {
    while (*text != '\0' && fault_count < FAULT_ROOM) {
        char part[128];
        const size_t length = strcspn(text, ",");
        if (length < sizeof part) {
            memcpy(part, text, length);
            part[length] = '\0';
            char* first = strchr(part, ':');
            char* second = first ? strchr(first + 1, ':') : NULL;
            if (second != NULL) {
                *first = '\0';
                *second = '\0';
                const char* how = second + 1;
                const int code = strcmp(how, "short") == 0  ? 0
                                 : strcmp(how, "none") == 0 ? nothing
                                                            : code_of(how);
                for (int k = 0; k < kind_count && code >= 0; ++k) {
                    if (strcmp(kind_names[k], part) != 0) continue;
                    faults[fault_count].kind = k;
                    faults[fault_count].at = strtoul(first + 1, NULL, 10);
                    faults[fault_count].code = code;
                    ++fault_count;
                }
            }
        }
        text += length;
        if (*text == ',') ++text;
    }
}

__attribute__((constructor(101))) static void find_real_functions(void) {
// As POSIX advises: an object pointer is never cast to a function pointer.
#define FIND(name) *(void**)(&real_##name) = dlsym(RTLD_NEXT, #name)
    FIND(open);
    FIND(openat);
    FIND(read);
    FIND(write);
    FIND(fstat);
    FIND(fstatat);
    FIND(lseek);
    FIND(fcntl);
    FIND(fsync);
    FIND(fdatasync);
    FIND(close);
    FIND(faccessat);
    FIND(chmod);
    FIND(fchmod);
    FIND(fchmodat);
    FIND(chown);
    FIND(fchown);
    FIND(fchownat);
    FIND(rename);
    FIND(renameat);
    FIND(renameat2);
    FIND(link);
    FIND(linkat);
    FIND(unlink);
    FIND(unlinkat);
    FIND(mmap);
    FIND(mremap);
    FIND(madvise);
    FIND(flistxattr);
    FIND(fgetxattr);
    FIND(fsetxattr);
    FIND(fremovexattr);
    FIND(listxattr);
    FIND(llistxattr);
    FIND(getxattr);
    FIND(lgetxattr);
    FIND(setxattr);
    FIND(lsetxattr);
    FIND(removexattr);
    FIND(lremovexattr);
    FIND(getentropy);
    FIND(dup);
    FIND(dup3);
#undef FIND
    const char* path = getenv("TINTFOLD_FAULT_TRACE");
    if (path != NULL && strlen(path) < sizeof trace_path) {
        strcpy(trace_path, path);
        tracing = 1;
    }
    const char* faults_asked = getenv("TINTFOLD_FAULT");
    if (faults_asked != NULL) parse_faults(faults_asked);
    ready = 1;
}

static unsigned object_of(const void* base, const char* name) {
    for (unsigned i = 0; i < object_count; ++i) {
        if (objects[i] == base) return i;
    }
    if (object_count == OBJECT_ROOM) return OBJECT_ROOM - 1;
    objects[object_count] = base;
    const char* slash = name ? strrchr(name, '/') : NULL;
    const char* shown = slash ? slash + 1 : (name ? name : "?");
    strncpy(object_names[object_count], shown, sizeof object_names[0] - 1);
    return object_count++;
}

// Counts one call of `kind`, made from `caller`, and says whether it is the one to
// fail. `part` tells a transfer on standard output or error from others.
static int fails(enum kind kind, const void* caller, int part) {
    if (!ready) return 0;
    const unsigned long n = ++seen[kind];
    if (tracing && traced < TRACE_ROOM) {
        Dl_info info;
        struct event* e = &trace[traced++];
        e->kind = (unsigned char)kind;
        e->part = (unsigned char)part;
        if (dladdr(caller, &info) != 0 && info.dli_fbase != NULL) {
            e->object = object_of(info.dli_fbase, info.dli_fname);
            e->site = (uintptr_t)caller - (uintptr_t)info.dli_fbase;
        } else {
            e->object = object_of(NULL, "?");
            e->site = (uintptr_t)caller;
        }
    }
    for (int i = 0; i < fault_count; ++i) {
        if (faults[i].kind == (int)kind && faults[i].at == n) {
            fault_code = faults[i].code;
            return 1;
        }
    }
    return 0;
}

#define CALLER __builtin_return_address(0)

static void put(int fd, const char* text) { real_write(fd, text, strlen(text)); }

static void put_number(int fd, unsigned long long n, int base) {
    char digits[32];
    int i = (int)sizeof digits;
    digits[--i] = '\0';
    do {
        digits[--i] = "0123456789abcdef"[n % (unsigned)base];
        n /= (unsigned)base;
    } while (n > 0);
    put(fd, digits + i);
}

__attribute__((destructor)) static void write_trace(void) {
    if (!tracing) return;
    ready = 0;
    const int fd = real_open(trace_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (unsigned long i = 0; i < traced; ++i) {
        const struct event* e = &trace[i];
        put(fd, kind_names[e->kind]);
        put(fd, " ");
        put(fd, object_names[e->object]);
        put(fd, "+0x");
        put_number(fd, e->site, 16);
        put(fd, e->part ? " stdout\n" : " other\n");
    }
    real_close(fd);
}

// Fails the call with the fault's errno.
#define FAIL_WITH(value)    \
    do {                    \
        errno = fault_code; \
        return value;       \
    } while (0)

static int is_console(int fd) { return fd == 1 || fd == 2; }

ssize_t read(int fd, void* into, size_t count) {
    if (fails(kind_read, CALLER, is_console(fd))) {
        if (fault_code != 0) FAIL_WITH(-1);
        if (count > 1) count /= 2;
    }
    return real_read(fd, into, count);
}

ssize_t write(int fd, const void* bytes, size_t count) {
    if (fails(kind_write, CALLER, is_console(fd))) {
        if (fault_code == nothing) return 0;
        if (fault_code != 0) FAIL_WITH(-1);
        if (count > 1) count /= 2;
    }
    return real_write(fd, bytes, count);
}

// The mode that an open passes only when it may create the file, read from the
// arguments of the function this stands in.
#define MODE_AFTER(flags, mode)                  \
    do {                                         \
        if ((flags) & (O_CREAT | __O_TMPFILE)) { \
            va_list args;                        \
            va_start(args, flags);               \
            mode = (mode_t)va_arg(args, int);    \
            va_end(args);                        \
        }                                        \
    } while (0)

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_AFTER(flags, mode);
    if (fails(kind_open, CALLER, 0) && fault_code != 0) FAIL_WITH(-1);
    return real_open(path, flags, mode);
}

int openat(int at, const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_AFTER(flags, mode);
    if (fails(kind_openat, CALLER, 0) && fault_code != 0) FAIL_WITH(-1);
    return real_openat(at, path, flags, mode);
}

int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (fails(kind_fcntl, CALLER, 0) && fault_code != 0) FAIL_WITH(-1);
    return real_fcntl(fd, command, argument);
}

int close(int fd) {
    if (fails(kind_close, CALLER, 0) && fault_code != 0) {
        // The descriptor is released whatever close() says, as on Linux.
        real_close(fd);
        FAIL_WITH(-1);
    }
    return real_close(fd);
}

// The calls that either work or fail, whose arguments pass through unchanged.
#define PLAIN(result, name, params, args, failed)                                \
    result name params {                                                         \
        if (fails(kind_##name, CALLER, 0) && fault_code != 0) FAIL_WITH(failed); \
        return real_##name args;                                                 \
    }

PLAIN(int, fstat, (int fd, struct stat* about), (fd, about), -1)
PLAIN(int, fstatat, (int at, const char* path, struct stat* about, int flags), (at, path, about, flags), -1)
PLAIN(off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence), -1)
PLAIN(int, fsync, (int fd), (fd), -1)
PLAIN(int, fdatasync, (int fd), (fd), -1)
PLAIN(int, faccessat, (int at, const char* path, int mode, int flags), (at, path, mode, flags), -1)
PLAIN(int, chmod, (const char* path, mode_t mode), (path, mode), -1)
PLAIN(int, fchmod, (int fd, mode_t mode), (fd, mode), -1)
PLAIN(int, fchmodat, (int at, const char* path, mode_t mode, int flags), (at, path, mode, flags), -1)
PLAIN(int, chown, (const char* path, uid_t user, gid_t group), (path, user, group), -1)
PLAIN(int, fchown, (int fd, uid_t user, gid_t group), (fd, user, group), -1)
PLAIN(int, fchownat, (int at, const char* path, uid_t user, gid_t group, int flags),
      (at, path, user, group, flags), -1)
PLAIN(int, rename, (const char* from, const char* to), (from, to), -1)
PLAIN(int, renameat, (int from_at, const char* from, int to_at, const char* to), (from_at, from, to_at, to),
      -1)
PLAIN(int, renameat2, (int from_at, const char* from, int to_at, const char* to, unsigned flags),
      (from_at, from, to_at, to, flags), -1)
PLAIN(int, link, (const char* from, const char* to), (from, to), -1)
PLAIN(int, linkat, (int from_at, const char* from, int to_at, const char* to, int flags),
      (from_at, from, to_at, to, flags), -1)
PLAIN(int, unlink, (const char* path), (path), -1)
PLAIN(int, unlinkat, (int at, const char* path, int flags), (at, path, flags), -1)
PLAIN(void*, mmap, (void* at, size_t size, int protection, int flags, int fd, off_t offset),
      (at, size, protection, flags, fd, offset), MAP_FAILED)
PLAIN(int, madvise, (void* at, size_t size, int advice), (at, size, advice), -1)
PLAIN(ssize_t, flistxattr, (int fd, char* list, size_t size), (fd, list, size), -1)
PLAIN(ssize_t, fgetxattr, (int fd, const char* name, void* value, size_t size), (fd, name, value, size), -1)
PLAIN(int, fsetxattr, (int fd, const char* name, const void* value, size_t size, int flags),
      (fd, name, value, size, flags), -1)
PLAIN(int, fremovexattr, (int fd, const char* name), (fd, name), -1)
PLAIN(ssize_t, listxattr, (const char* path, char* list, size_t size), (path, list, size), -1)
PLAIN(ssize_t, llistxattr, (const char* path, char* list, size_t size), (path, list, size), -1)
PLAIN(ssize_t, getxattr, (const char* path, const char* name, void* value, size_t size),
      (path, name, value, size), -1)
PLAIN(ssize_t, lgetxattr, (const char* path, const char* name, void* value, size_t size),
      (path, name, value, size), -1)
PLAIN(int, setxattr, (const char* path, const char* name, const void* value, size_t size, int flags),
      (path, name, value, size, flags), -1)
PLAIN(int, lsetxattr, (const char* path, const char* name, const void* value, size_t size, int flags),
      (path, name, value, size, flags), -1)
PLAIN(int, removexattr, (const char* path, const char* name), (path, name), -1)
PLAIN(int, lremovexattr, (const char* path, const char* name), (path, name), -1)
PLAIN(int, getentropy, (void* into, size_t size), (into, size), -1)
PLAIN(int, dup, (int fd), (fd), -1)
PLAIN(int, dup3, (int fd, int to, int flags), (fd, to, flags), -1)

void* mremap(void* at, size_t size, size_t new_size, int flags, ...) {
    void* to = NULL;
    if (flags & MREMAP_FIXED) {
        va_list args;
        va_start(args, flags);
        to = va_arg(args, void*);
        va_end(args);
    }
    if (fails(kind_mremap, CALLER, 0) && fault_code != 0) FAIL_WITH(MAP_FAILED);
    return real_mremap(at, size, new_size, flags, to);
}

// Memory: a failed allocation is a null pointer with ENOMEM, whatever the fault asked.
void* malloc(size_t size) {
    if (fails(kind_malloc, CALLER, 0)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (fails(kind_calloc, CALLER, 0)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    if (fails(kind_realloc, CALLER, 0)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(block, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    if (fails(kind_aligned_alloc, CALLER, 0)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    if (fails(kind_memalign, CALLER, 0)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    if (fails(kind_posix_memalign, CALLER, 0)) return ENOMEM;
    void* made = __libc_memalign(alignment, size);
    if (made == NULL) return ENOMEM;
    *block = made;
    return 0;
}
