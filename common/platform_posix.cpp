#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/platform.h"

namespace tintfold::platform {
namespace {

// Linux moves at most about 2 GiB per call; larger requests go in pieces.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

os_error error_from(int code) {
    os_error error;
    error.kind = code == ENOENT   ? os_error::failure::not_found
                 : code == EEXIST ? os_error::failure::already_exists
                                  : os_error::failure::other;
    error.message = std::strerror(code);
    return error;
}

os_error last_error() { return error_from(errno); }

int fd_of(file_handle file) { return static_cast<int>(file.native); }

file_handle handle_of(int fd) { return file_handle{fd}; }

// Opens `name` in the folder `at` without blocking, so that a FIFO with nobody at the
// other end neither hangs the run nor, opened for writing, becomes a pipe the run would
// fill by itself.
os_error open_not_waiting(int at, const std::string& name, int flags, file_handle& file) {
    const int fd = ::openat(at, name.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return last_error();
    file = handle_of(fd);
    return {};
}

// Blocks again for the transfers, so that a FIFO with a partner gets all of the data.
// The flags are read first: set from a failed read, they would be every flag there is.
os_error blocking_again(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
    return {};
}

os_error open_without_waiting(int at, const std::string& name, int flags, file_handle& file) {
    file_handle opened;
    if (auto error = open_not_waiting(at, name, flags, opened)) return error;
    if (auto error = blocking_again(fd_of(opened))) {
        ::close(fd_of(opened));
        return error;
    }
    file = opened;
    return {};
}

// The run's cleanup: the temporary file a save holds, as its folder's descriptor and
// its name there. The name is stored before the descriptor, and both change only with
// the interruptions held off, so a handler that finds a descriptor finds its name too.
// A fixed array: a handler must not follow memory that the run may free meanwhile.
struct held_temporary {
    std::atomic<int> folder{-1};
    char name[NAME_MAX + 1] = {};
};
held_temporary held;
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

// The faults that a retried instruction raises again.
bool is_fault(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGILL || signal_number == SIGFPE ||
           signal_number == SIGBUS || signal_number == SIGTRAP || signal_number == SIGSYS;
}

// Every signal whose default effect ends the process (SIGKILL aside, which nothing
// can catch), so that however a run is ended, its temporary file goes with it.
const sigset_t& interruptions() {
    static const sigset_t set = [] {
        sigset_t all;
        sigemptyset(&all);
        for (const int s :
             {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
              SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGIO}) {
            sigaddset(&all, s);
        }
#ifdef SIGPWR
        sigaddset(&all, SIGPWR);
#endif
#ifdef SIGSTKFLT
        sigaddset(&all, SIGSTKFLT);
#endif
#ifdef SIGRTMIN
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&all, s);
#endif
        return all;
    }();
    return set;
}

extern "C" void remove_temporary_then_end(int signal_number, siginfo_t* info, void*) {
    undo_interrupted_run();
    // The handler was installed with SA_RESETHAND, so the default effect is back: a
    // fault happens again as the instruction is retried, any other signal is raised
    // again and takes effect as soon as this handler returns.
    if (!is_fault(signal_number) || info == nullptr || info->si_code <= 0) ::raise(signal_number);
}

// Leaves alone a signal that the process was started to ignore (nohup, a background
// job), that start_process() ignores, or that someone else handles (a sanitizer).
void install_interruption_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = remove_temporary_then_end;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    action.sa_mask = interruptions();
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&interruptions(), s) != 1) continue;
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_DFL) {
            ::sigaction(s, &action, nullptr);
        }
    }
}

class interruptions_held {
  public:
    interruptions_held() { ::sigprocmask(SIG_BLOCK, &interruptions(), &before_); }
    ~interruptions_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    interruptions_held(const interruptions_held&) = delete;
    interruptions_held& operator=(const interruptions_held&) = delete;

  private:
    sigset_t before_;
};

// Called with the interruptions held.
void forget_temporary(int folder, const std::string& name) {
    if (held.folder.load() == folder && name == held.name) held.folder.store(-1);
}

// Returns once everything written to `file` is on the disk.
os_error flush_to_disk(file_handle file) {
    while (::fsync(fd_of(file)) != 0) {
        // A file system that cannot sync (some network and FUSE ones) has nothing
        // better to offer; the save goes on as it would have without the sync.
        if (errno == EINVAL || errno == ENOTSUP) return {};
        if (errno != EINTR) return last_error();
    }
    return {};
}

// The process's file-creation mask, which can only be read by setting it.
mode_t process_mask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

// Writes as much of `text` as it takes.
void write_standard_output(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void start_process() {
    // Past a file-size limit (SIGXFSZ), or with standard output closed early (SIGPIPE),
    // the default would end the run in the middle of a write.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}

void undo_interrupted_run() {
    const int folder = held.folder.exchange(-1);
    if (folder >= 0) ::unlinkat(folder, held.name, 0);
}

std::vector<std::string> command_line(int argc, char** argv) { return {argv, argv + argc}; }

std::string_view path_separators() { return "/"; }

// A terminal's window belongs to the shell, not to the program.
console_facts console_of_run() { return {}; }

void wait_for_enter() {
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

os_error open_input(const std::string& name, file_handle& file) {
    return open_not_waiting(AT_FDCWD, name, O_RDONLY, file);
}

os_error wait_for_data(file_handle file) { return blocking_again(fd_of(file)); }

os_error status_of(file_handle file, file_status& status) {
    struct stat about {};
    if (::fstat(fd_of(file), &about) != 0) return last_error();
    status.regular = S_ISREG(about.st_mode);
    status.size = status.regular ? static_cast<std::uint64_t>(about.st_size) : 0;
    status.device = static_cast<std::uint64_t>(about.st_dev);
    status.number = static_cast<std::uint64_t>(about.st_ino);
    status.modified = std::int64_t{about.st_mtim.tv_sec} * 1'000'000'000 + about.st_mtim.tv_nsec;
    status.changed = std::int64_t{about.st_ctim.tv_sec} * 1'000'000'000 + about.st_ctim.tv_nsec;
    return {};
}

os_error read(file_handle file, std::span<std::uint8_t> into, std::size_t& got) {
    got = 0;
    while (got < into.size()) {
        const std::size_t ask = std::min(into.size() - got, largest_transfer);
        const ssize_t n = ::read(fd_of(file), into.data() + got, ask);
        if (n < 0 && errno == EINTR) continue;
        // A folder, which the system lets the run open, yields no bytes, as an empty
        // file does.
        if (n < 0 && errno == EISDIR) break;
        if (n < 0) return last_error();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return {};
}

os_error skip(file_handle file, std::uint64_t count) {
    if (count > 0 && ::lseek(fd_of(file), static_cast<off_t>(count), SEEK_CUR) < 0) return last_error();
    return {};
}

std::uint8_t* allocate_pages(std::size_t size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__)
    void* const block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
    // A fault then brings in 2 MiB rather than 4 KiB, where the system has huge pages
    // to give; a system without refuses the advice and the block works as it is.
    ::madvise(block, size, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(block);
#else
    return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
#endif
}

bool prepare_pages(std::uint8_t* block, std::size_t start, std::size_t size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__) && defined(MADV_POPULATE_WRITE)
    // The advice takes whole pages; the block itself starts on one.
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = start / page * page;
    // Older systems refuse this (EINVAL), and the pages are then made ready by the
    // faults of their first writes. A failure for want of memory shows as one too.
    return size == 0 || ::madvise(block + first, size + (start - first), MADV_POPULATE_WRITE) == 0 ||
           errno == EINVAL;
#else
    (void)block;
    (void)start;
    (void)size;
    return true;
#endif
}

std::uint8_t* resize_pages(std::uint8_t* block, std::size_t size, std::size_t new_size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__)
#if defined(MREMAP_MAYMOVE)
    void* const moved = ::mremap(block, size, new_size, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(moved);
#else
    std::uint8_t* const moved = allocate_pages(new_size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(size, new_size));
    release_pages(block, size);
    return moved;
#endif
#else
    (void)size;
    return static_cast<std::uint8_t*>(std::realloc(block, new_size == 0 ? 1 : new_size));
#endif
}

void release_pages(std::uint8_t* block, std::size_t size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__)
    ::munmap(block, size);
#else
    (void)size;
    std::free(block);
#endif
}

struct folder_access {
    static int fd(const folder& in) { return static_cast<int>(in.native_); }
    static folder of(int fd) {
        folder made;
        made.native_ = fd;
        return made;
    }
    static folder duplicate(const folder& in) {
        folder copy;
        copy.native_ = ::fcntl(fd(in), F_DUPFD_CLOEXEC, 0);
        return copy;
    }
};

folder::~folder() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

os_error open_folder(const std::string& path, folder& opened) {
    // Opened only to name files in it, which takes the right to search it, not to
    // list it.
#if defined(O_PATH)
    constexpr int only_to_name_files = O_PATH;
#elif defined(O_SEARCH)
    constexpr int only_to_name_files = O_SEARCH;
#else
    constexpr int only_to_name_files = O_RDONLY;
#endif
    const int fd = ::open(path.empty() ? "." : path.c_str(), only_to_name_files | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    opened = folder_access::of(fd);
    return {};
}

os_error examine_output(const folder& in, const std::string& name, output_occupant& found) {
    const int folder_fd = folder_access::fd(in);
    found = {};
    struct stat at {};
    if (::fstatat(folder_fd, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return last_error();
    }
    if (S_ISDIR(at.st_mode)) return error_from(EISDIR);
    if (S_ISFIFO(at.st_mode) || S_ISCHR(at.st_mode)) {
        // Never through a link that replaced the FIFO or device since the look above,
        // and only what was looked at.
        file_handle stream;
        if (auto error = open_without_waiting(folder_fd, name, O_WRONLY | O_NOFOLLOW | O_NOCTTY, stream))
            return error;
        owned_file opened{stream};
        struct stat now {};
        if (::fstat(fd_of(stream), &now) != 0) return last_error();
        if (now.st_dev != at.st_dev || now.st_ino != at.st_ino) return error_from(EAGAIN);
        found.what = output_occupant::kind::stream;
        found.stream = std::move(opened);
        return {};
    }
    found.what = output_occupant::kind::replaceable;
    if (!S_ISREG(at.st_mode)) return {};
    // The system's own answer (owner, mode, access lists, a read-only file system), as
    // for the run's effective user, without an open that would break a lease.
    if (::faccessat(folder_fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        // A C library that cannot ask about the name itself rather than a link: the
        // look above found no link there.
        if (errno != EINVAL && errno != ENOTSUP) return last_error();
        if (::faccessat(folder_fd, name.c_str(), W_OK, AT_EACCESS) != 0) return last_error();
    }
    found.keep = file_owner{static_cast<std::uint32_t>(at.st_mode & 0777),
                            static_cast<std::uint32_t>(at.st_uid), static_cast<std::uint32_t>(at.st_gid)};
    return {};
}

os_error temporary_file::create(const folder& in, const std::string& name, temporary_file& made) {
    if (name.size() >= sizeof held.name) return error_from(ENAMETOOLONG);
    install_interruption_handlers();
    temporary_file file;
    file.in_ = folder_access::duplicate(in);
    if (folder_access::fd(file.in_) < 0) return last_error();
    const interruptions_held held_off;
    const int folder_fd = folder_access::fd(file.in_);
    // Readable by no one else while it is written: it gets the output's permissions only
    // once it is complete.
    const int fd =
        ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    std::memcpy(held.name, name.c_str(), name.size() + 1);
    held.folder.store(folder_fd);
    file.name_ = name;
    file.file_ = handle_of(fd);
    made = std::move(file);
    return {};
}

temporary_file::failure temporary_file::commit(const std::string& to, const std::optional<file_owner>& keep) {
    if (auto error = flush_to_disk(file_)) return {step::sync, std::move(error)};
    if (keep) {
        // Owner and group first: a change of owner may clear permission bits. Where the
        // run may not give the file away (it is not root), the group alone may still be
        // one of the user's; where neither, the file is the run's user's.
        const int fd = fd_of(file_);
        if (::fchown(fd, static_cast<uid_t>(keep->user), static_cast<gid_t>(keep->group)) != 0) {
            (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(keep->group));
        }
    }
    // Not subject to the mask, so a replaced file keeps exactly the permissions it had.
    // A file system without them (FAT) refuses, and then has nothing to keep.
    (void)::fchmod(fd_of(file_), static_cast<mode_t>(keep ? keep->permissions : 0666 & ~process_mask()));
    if (auto error = platform::close(std::exchange(file_, file_handle{})))
        return {step::close, std::move(error)};
    const interruptions_held held_off;
    const int folder_fd = folder_access::fd(in_);
    if (::renameat(folder_fd, name_.c_str(), folder_fd, to.c_str()) != 0) return {step::rename, last_error()};
    forget_temporary(folder_fd, name_);
    name_.clear();
    return {};
}

temporary_file::~temporary_file() {
    if (file_ != file_handle{}) platform::close(file_);
    if (name_.empty()) return;
    const interruptions_held held_off;
    const int folder_fd = folder_access::fd(in_);
    ::unlinkat(folder_fd, name_.c_str(), 0);
    forget_temporary(folder_fd, name_);
}

os_error write_all(file_handle file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_of(file), bytes.data(), std::min(bytes.size(), largest_transfer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return error_from(EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

os_error close(file_handle file) {
    // Retrying after EINTR could close a descriptor that another open has reused.
    if (::close(fd_of(file)) != 0 && errno != EINTR) return last_error();
    return {};
}

}  // namespace tintfold::platform
