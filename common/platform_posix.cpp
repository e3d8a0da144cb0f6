#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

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

// Opens without blocking, so that a FIFO with nobody at the other end neither hangs
// the run nor, opened for writing, becomes a pipe the run would fill by itself; then
// blocks again for the transfers, so that a FIFO with a partner gets all of the data.
os_error open_without_waiting(const std::string& name, int flags, file_handle& file) {
    const int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return last_error();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = handle_of(fd);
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
// can catch), so that however a run is ended, its temporary file goes with it. While
// the input is mapped, SIGBUS belongs to the view's handler, which cleans up the same
// way.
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

// Writes as much of `text` to standard output as it takes; safe in a signal handler.
void write_unchecked(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The one mapped view that a SIGBUS may concern. Filled in before `view_live` is set
// and left alone until it is cleared, so the handler reads it whole.
struct live_view {
    std::uintptr_t first = 0;  // the mapping's address range
    std::uintptr_t end = 0;
    std::uint64_t file_offset = 0;  // of `first`
    int file = -1;                  // our own descriptor of the file, for its length
    const failed_page_reporter* reporter = nullptr;
    struct sigaction bus_before {};
};
live_view mapped;
std::atomic<bool> view_live{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// A page of a mapped file that the file no longer reaches, or that the disk could not
// read, faults with SIGBUS. Anything else that raises it is a fault of the tool, or a
// signal someone sent, and goes where it would have gone without us.
extern "C" void end_on_failed_view(int signal_number, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0 && view_live.load() && at >= mapped.first && at < mapped.end) {
        const std::uint64_t fault_offset = mapped.file_offset + (at - mapped.first);
        struct stat about {};
        const bool shortened =
            ::fstat(mapped.file, &about) != 0 || static_cast<std::uint64_t>(about.st_size) <= fault_offset;
        mapped.reporter->report(shortened ? page_failure::cut_short : page_failure::unreadable);
        undo_interrupted_run();
        ::_exit(0);
    }
    const int interrupted_errno = errno;
    ::sigaction(signal_number, &mapped.bus_before, nullptr);
    // Whatever the signal means, it may end the run.
    if (mapped.bus_before.sa_handler == SIG_DFL) undo_interrupted_run();
    // A fault happens again as the instruction is retried; a sent signal does not.
    if (info->si_code <= 0) ::raise(signal_number);
    errno = interrupted_errno;
}

}  // namespace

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

void write_standard_output(std::string_view text) { write_unchecked(text); }

std::string_view path_separators() { return "/"; }

// A terminal's window belongs to the shell, not to the program.
console_facts console_of_run() { return {}; }

void wait_for_enter() {
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

os_error open_input(const std::string& name, file_handle& file) {
    return open_without_waiting(name, O_RDONLY, file);
}

os_error status_of(file_handle file, file_status& status) {
    struct stat about {};
    if (::fstat(fd_of(file), &about) != 0) return last_error();
    status.regular = S_ISREG(about.st_mode);
    status.size = status.regular ? static_cast<std::uint64_t>(about.st_size) : 0;
    status.permissions = static_cast<std::uint32_t>(about.st_mode & 0777);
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

os_error map_read_only(file_handle file, std::uint64_t offset, std::size_t size,
                       const failed_page_reporter& reporter, mapped_view& view) {
    if (view_live.load()) return error_from(EBUSY);
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = offset - offset % page;
    const std::uint64_t length = offset - first + size;
    if (size == 0 || length < size || length > std::numeric_limits<std::size_t>::max() ||
        first > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return error_from(EOVERFLOW);
    }
    const int own = ::fcntl(fd_of(file), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return last_error();
    void* const base = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, own,
                              static_cast<off_t>(first));
    if (base == MAP_FAILED) {
        const os_error error = last_error();
        ::close(own);
        return error;
    }
    // The stages walk the block from start to end. Told so, the system reads further
    // ahead of them in a file that is not in memory yet. Mapping every page in advance
    // (MAP_POPULATE) was no faster for a file that is, and holds the first stage back
    // until the whole file has been read.
    ::madvise(base, static_cast<std::size_t>(length), MADV_SEQUENTIAL);

    mapped.first = reinterpret_cast<std::uintptr_t>(base);
    mapped.end = mapped.first + static_cast<std::size_t>(length);
    mapped.file_offset = first;
    mapped.file = own;
    mapped.reporter = &reporter;
    struct sigaction action {};
    action.sa_sigaction = end_on_failed_view;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = interruptions();
    ::sigaction(SIGBUS, &action, &mapped.bus_before);
    view_live.store(true);

    view =
        mapped_view(base, static_cast<std::size_t>(length), static_cast<std::size_t>(offset - first), size);
    return {};
}

mapped_view::~mapped_view() {
    if (base_ == nullptr) return;
    view_live.store(false);
    ::sigaction(SIGBUS, &mapped.bus_before, nullptr);
    ::close(mapped.file);
    mapped.file = -1;
    ::munmap(base_, length_);
}

os_error open_output(const std::string& name, output_mode mode, file_handle& file) {
    return open_without_waiting(name, O_WRONLY | (mode.create ? O_CREAT : 0) | (mode.truncate ? O_TRUNC : 0),
                                file);
}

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
    folder made;
    made.native_ = fd;
    opened = std::move(made);
    return {};
}

os_error create_temporary(const folder& in, const std::string& name, std::optional<std::uint32_t> permissions,
                          file_handle& file) {
    if (name.size() >= sizeof held.name) return error_from(ENAMETOOLONG);
    install_interruption_handlers();
    const interruptions_held held_off;
    const int folder_fd = static_cast<int>(in.native_);
    const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    // Not subject to the mask, so a replaced file keeps exactly the permissions it
    // had. A file system without them (FAT) refuses, and then has nothing to keep.
    if (permissions) ::fchmod(fd, static_cast<mode_t>(*permissions));
    std::memcpy(held.name, name.c_str(), name.size() + 1);
    held.folder.store(folder_fd);
    file = handle_of(fd);
    return {};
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

os_error flush_to_disk(file_handle file) {
    while (::fsync(fd_of(file)) != 0) {
        // A file system that cannot sync (some network and FUSE ones) has nothing
        // better to offer; the save goes on as it would have without the sync.
        if (errno == EINVAL || errno == ENOTSUP) return {};
        if (errno != EINTR) return last_error();
    }
    return {};
}

os_error close(file_handle file) {
    // Retrying after EINTR could close a descriptor that another open has reused.
    if (::close(fd_of(file)) != 0 && errno != EINTR) return last_error();
    return {};
}

os_error replace(const folder& in, const std::string& from, const std::string& to) {
    const interruptions_held held_off;
    const int folder_fd = static_cast<int>(in.native_);
    if (::renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) != 0) return last_error();
    forget_temporary(folder_fd, from);
    return {};
}

os_error remove(const folder& in, const std::string& name) {
    const interruptions_held held_off;
    const int folder_fd = static_cast<int>(in.native_);
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0) return last_error();
    forget_temporary(folder_fd, name);
    return {};
}

}  // namespace tintfold::platform
