#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/platform/posix_calls.h"
#include "common/platform/save.h"
#include "common/platform/save_steps.h"

namespace tintfold::platform {

using posix::error_from;
using posix::fd_of;
using posix::last_error;

namespace {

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

// The process's file-creation mask, which can only be read by setting it.
mode_t process_mask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Opens `name` in `at` as open_not_waiting does, then blocks again for the transfers.
os_error open_without_waiting(int at, const std::string& name, int flags, owned_file& file) {
    owned_file opened;
    if (auto error = posix::open_not_waiting(at, name, flags, opened)) return error;
    if (auto error = posix::blocking_again(fd_of(opened.get()))) return error;
    file = std::move(opened);
    return {};
}

}  // namespace

void undo_interrupted_run() {
    const int folder = held.folder.exchange(-1);
    if (folder >= 0) ::unlinkat(folder, held.name, 0);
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
        owned_file opened;
        if (auto error = open_without_waiting(folder_fd, name, O_WRONLY | O_NOFOLLOW | O_NOCTTY, opened))
            return error;
        struct stat now {};
        if (::fstat(fd_of(opened.get()), &now) != 0) return last_error();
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

namespace save_steps {

os_error duplicate(const folder& in, folder& copy) {
    folder made = folder_access::duplicate(in);
    if (folder_access::fd(made) < 0) return last_error();
    copy = std::move(made);
    return {};
}

os_error create_temporary(const folder& in, const std::string& name, owned_file& file) {
    if (name.size() >= sizeof held.name) return error_from(ENAMETOOLONG);
    install_interruption_handlers();
    const interruptions_held held_off;
    const int folder_fd = folder_access::fd(in);
    // Readable by no one else while it is written: it gets the output's permissions only
    // once it is complete.
    const int fd =
        ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    std::memcpy(held.name, name.c_str(), name.size() + 1);
    held.folder.store(folder_fd);
    file = owned_file{posix::handle_of(fd)};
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

void keep_permissions(file_handle file, const std::optional<file_owner>& keep) {
    const int fd = fd_of(file);
    if (keep) {
        // Owner and group first: a change of owner may clear permission bits. Where the
        // run may not give the file away (it is not root), the group alone may still be
        // one of the user's; where neither, the file is the run's user's.
        if (::fchown(fd, static_cast<uid_t>(keep->user), static_cast<gid_t>(keep->group)) != 0) {
            (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(keep->group));
        }
    }
    // Not subject to the mask, so a replaced file keeps exactly the permissions it had.
    // A file system without them (FAT) refuses, and then has nothing to keep.
    (void)::fchmod(fd, static_cast<mode_t>(keep ? keep->permissions : 0666 & ~process_mask()));
}

os_error replace(const folder& in, const std::string& from, const std::string& to) {
    const interruptions_held held_off;
    const int folder_fd = folder_access::fd(in);
    if (::renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) != 0) return last_error();
    forget_temporary(folder_fd, from);
    return {};
}

os_error remove(const folder& in, const std::string& name) {
    const interruptions_held held_off;
    const int folder_fd = folder_access::fd(in);
    const bool removed = ::unlinkat(folder_fd, name.c_str(), 0) == 0;
    const os_error error = removed ? os_error{} : last_error();
    forget_temporary(folder_fd, name);
    return error;
}

}  // namespace save_steps

}  // namespace tintfold::platform
