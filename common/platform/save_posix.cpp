#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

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

// A failure of chown or chmod that says the run may not give the file that owner or
// mode, or that the file system keeps none (FAT, where the mount decides), rather
// than that the call went wrong; EINVAL: an owner this user namespace cannot name.
bool cannot_keep(int code) {
    return code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EINVAL;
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
        // The same file, and still of the kind looked at: a file put in the FIFO's place
        // may be given its freed number.
        if (now.st_dev != at.st_dev || now.st_ino != at.st_ino ||
            (now.st_mode & S_IFMT) != (at.st_mode & S_IFMT) || now.st_rdev != at.st_rdev) {
            return error_from(EAGAIN);
        }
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

#if defined(__linux__)
namespace {

// The system's view of the process's own descriptors, through which a file without a
// name is linked in and a file's attributes are reached without opening it.
bool descriptors_reachable() {
    static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
    return reachable;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

constexpr const char* access_acl = "system.posix_acl_access";
constexpr const char* default_acl = "system.posix_acl_default";

// An ACL as the system stores it in an extended attribute: a 4-byte version, then
// 8 bytes an entry, little-endian: the tag (2 bytes), the permissions (2) and the user
// or group (4).
struct acl_entry_tag {
    static constexpr std::uint16_t owner = 0x01, owning_group = 0x04, mask = 0x10, others = 0x20;
};
constexpr std::size_t acl_header_bytes = 4, acl_entry_bytes = 8;

std::uint16_t acl_tag(const std::string& acl, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(acl[at]) |
                                      static_cast<unsigned char>(acl[at + 1]) << 8);
}

// The permission bits (rwx, 0 to 7) of the first entry tagged `tag`, nullptr when
// there is none.
char* acl_permissions(std::string& acl, std::uint16_t tag) {
    for (std::size_t at = acl_header_bytes; at + acl_entry_bytes <= acl.size(); at += acl_entry_bytes) {
        if (acl_tag(acl, at) == tag) return &acl[at + 2];
    }
    return nullptr;
}

// `acl` as a file created with mode 0666 takes it from its folder's default ACL: the
// owner's, the mask's (or, without a mask, the owning group's) and others' entries
// give read and write at most.
void inherit_for_new_file(std::string& acl) {
    char* group = acl_permissions(acl, acl_entry_tag::mask);
    if (group == nullptr) group = acl_permissions(acl, acl_entry_tag::owning_group);
    for (char* bits :
         {acl_permissions(acl, acl_entry_tag::owner), group, acl_permissions(acl, acl_entry_tag::others)}) {
        if (bits != nullptr) *bits = static_cast<char>(*bits & 06);
    }
}

// The owning group's entry given no more than others had: the file's group is no
// longer the one that entry was for.
void narrow_owning_group(std::string& acl) {
    char* group = acl_permissions(acl, acl_entry_tag::owning_group);
    const char* others = acl_permissions(acl, acl_entry_tag::others);
    if (group != nullptr && others != nullptr) *group = static_cast<char>(*group & *others);
}

// Asks `read` for the size, then for the bytes, again while they grow in between; the
// error number of a failure, or 0.
template <typename Read>
int read_sized(std::string& bytes, Read read) {
    bytes.clear();
    while (true) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) return errno;
        bytes.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : read(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

// The older output's extended attributes, read by its name in its folder, as the
// system's view of descriptors lets them be read without opening the file (which
// needs no right to read it); where that view is missing, through the file opened for
// reading.
class attribute_reader {
  public:
    attribute_reader(int folder_fd, const std::string& name) {
        if (descriptors_reachable()) {
            path_ = descriptor_path(folder_fd) + "/" + name;
            return;
        }
        opened_ =
            ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (opened_ < 0) open_error_ = errno;
    }
    ~attribute_reader() {
        if (opened_ >= 0) ::close(opened_);
    }
    attribute_reader(const attribute_reader&) = delete;
    attribute_reader& operator=(const attribute_reader&) = delete;

    // The names, each ended by a zero byte; empty where the file system keeps none.
    os_error names(std::string& list) const {
        const int code = read_from_file(list, [&](char* into, std::size_t size) {
            return opened_ >= 0 ? ::flistxattr(opened_, into, size) : ::llistxattr(path_.c_str(), into, size);
        });
        return code == 0 || code == ENOTSUP || code == EOPNOTSUPP ? os_error{} : error_from(code);
    }
    // `missing` when the file has no such attribute (any more).
    os_error value(const char* name, std::string& bytes, bool& missing) const {
        const int code = read_from_file(bytes, [&](char* into, std::size_t size) {
            return opened_ >= 0 ? ::fgetxattr(opened_, name, into, size)
                                : ::lgetxattr(path_.c_str(), name, into, size);
        });
        missing = code == ENODATA;
        return code == 0 || missing ? os_error{} : error_from(code);
    }

  private:
    // The error number of a failure, or 0; the file's failed open is the first.
    template <typename Read>
    int read_from_file(std::string& bytes, Read call) const {
        if (opened_ < 0 && path_.empty()) {
            bytes.clear();
            return open_error_;
        }
        return read_sized(bytes, call);
    }

    std::string path_;
    int opened_ = -1;
    int open_error_ = 0;
};

// Sets `name` on `file` to `bytes`; a refusal is no failure where the file already
// holds the same (a security label it was given as it was made).
os_error set_attribute(int fd, const char* name, const std::string& bytes) {
    if (::fsetxattr(fd, name, bytes.data(), bytes.size(), 0) == 0) return {};
    const int code = errno;
    std::string now(bytes.size(), '\0');
    if (!bytes.empty() &&
        ::fgetxattr(fd, name, now.data(), now.size()) == static_cast<ssize_t>(bytes.size()) && now == bytes) {
        return {};
    }
    return error_from(code);
}

// Copies the older output's extended attributes to `fd`: its access ACL (narrowed
// where the group was not kept) and every other, its security label among them; a
// file capability, which would grant privileges as a set-id bit does, is not copied.
// An ACL the new file inherited from its folder goes where the older output had none.
save_steps::failure copy_attributes(int fd, const attribute_reader& older, bool group_kept, bool& has_acl) {
    using step = save_steps::step;
    has_acl = false;
    std::string names;
    if (auto error = older.names(names)) return {step::getxattr, std::move(error)};
    std::string bytes;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.empty() || name == "security.capability") continue;
        bool missing = false;
        if (auto error = older.value(name.c_str(), bytes, missing)) return {step::getxattr, std::move(error)};
        if (missing) continue;  // removed since the list was read
        const bool acl = name == access_acl;
        if (acl) {
            has_acl = true;
            if (!group_kept) narrow_owning_group(bytes);
        }
        if (auto error = set_attribute(fd, name.c_str(), bytes)) {
            return {acl ? step::chmod : step::setxattr, std::move(error)};
        }
    }
    if (!has_acl && ::fremovexattr(fd, access_acl) != 0 && errno != ENODATA && errno != ENOTSUP &&
        errno != EOPNOTSUPP) {
        return {step::chmod, last_error()};
    }
    return {};
}

}  // namespace
#endif

namespace save_steps {

os_error duplicate(const folder& in, folder& copy) {
    folder made = folder_access::duplicate(in);
    if (folder_access::fd(made) < 0) return last_error();
    copy = std::move(made);
    return {};
}

os_error create_unnamed(const folder& in, owned_file& file, bool& made) {
    made = false;
#if defined(__linux__) && defined(O_TMPFILE)
    // Linked in by its descriptor's name, which needs the system's view of them.
    if (!descriptors_reachable()) return {};
    // The mode and the folder's default ACL apply as to any file made there; no one
    // can open it until it is linked in, complete.
    const int fd = ::openat(folder_access::fd(in), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A file system, or a kernel, without such files.
        if (errno == EOPNOTSUPP || errno == EISDIR) return {};
        return last_error();
    }
    file = owned_file{posix::handle_of(fd)};
    made = true;
#else
    (void)in;
    (void)file;
#endif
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

os_error refuses_renames(const folder& in) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    // Append-only (chattr +a): a name made there could neither take the output's
    // place nor be removed again.
    struct statx about {};
    if (::statx(folder_access::fd(in), "", AT_EMPTY_PATH, 0, &about) == 0 &&
        (about.stx_attributes_mask & about.stx_attributes & STATX_ATTR_APPEND) != 0) {
        return error_from(EPERM);
    }
#else
    (void)in;
#endif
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

failure keep_permissions(file_handle file, const folder& in, const std::string& name,
                         const file_owner& keep) {
    const int fd = fd_of(file);
    // Owner and group first: a change of owner may clear permission bits. Where the run
    // may not give the file away (it is not root), the group alone may still be one of
    // the user's; where neither, the file is the run's user's.
    if (::fchown(fd, static_cast<uid_t>(keep.user), static_cast<gid_t>(keep.group)) != 0) {
        if (!cannot_keep(errno)) return {step::chown, last_error()};
        if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(keep.group)) != 0 && !cannot_keep(errno))
            return {step::chown, last_error()};
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) return {step::chown, last_error()};
    const bool group_kept = now.st_gid == static_cast<gid_t>(keep.group);
    bool has_acl = false;
#if defined(__linux__)
    const attribute_reader older(folder_access::fd(in), name);
    if (auto refused = copy_attributes(fd, older, group_kept, has_acl)) return refused;
#else
    (void)in;
    (void)name;
#endif
    // The mode after the ACL, whose mask and others' entry it sets again as they were.
    // Set-id bits were never taken; the group bits of a group other than the older
    // output's give no more than others had.
    mode_t mode = static_cast<mode_t>(keep.permissions & 0777);
    if (!group_kept && !has_acl) mode &= ~static_cast<mode_t>(070 & ~((mode & 07) << 3));
    // Not subject to the mask, so a replaced file keeps exactly the permissions it had.
    if (::fchmod(fd, mode) != 0 && !cannot_keep(errno)) return {step::chmod, last_error()};
    return {};
}

failure permit_as_new(file_handle file, const folder& in) {
    const int fd = fd_of(file);
#if defined(__linux__)
    // The folder's default ACL, where it has one, decides instead of the mask; one that
    // cannot be read ends the save, since the mask may give more than it would.
    if (descriptors_reachable()) {
        const std::string folder_path = descriptor_path(folder_access::fd(in));
        std::string acl;
        const int code = read_sized(acl, [&](char* into, std::size_t size) {
            return ::getxattr(folder_path.c_str(), default_acl, into, size);
        });
        if (code != 0 && code != ENODATA && code != ENOTSUP && code != EOPNOTSUPP)
            return {step::getxattr, error_from(code)};
        if (code == 0 && !acl.empty()) {
            inherit_for_new_file(acl);
            if (::fsetxattr(fd, access_acl, acl.data(), acl.size(), 0) != 0 && !cannot_keep(errno))
                return {step::chmod, last_error()};
            return {};
        }
    }
#else
    (void)in;
#endif
    if (::fchmod(fd, 0666 & ~process_mask()) != 0 && !cannot_keep(errno)) return {step::chmod, last_error()};
    return {};
}

os_error link(const folder& in, file_handle file, const std::string& name, bool held_for_cleanup) {
#if defined(__linux__)
    if (held_for_cleanup && name.size() >= sizeof held.name) return error_from(ENAMETOOLONG);
    if (held_for_cleanup) install_interruption_handlers();
    const interruptions_held held_off;
    const int folder_fd = folder_access::fd(in);
    if (::linkat(AT_FDCWD, descriptor_path(fd_of(file)).c_str(), folder_fd, name.c_str(),
                 AT_SYMLINK_FOLLOW) != 0)
        return last_error();
    if (held_for_cleanup) {
        std::memcpy(held.name, name.c_str(), name.size() + 1);
        held.folder.store(folder_fd);
    }
    return {};
#else
    (void)in;
    (void)file;
    (void)name;
    (void)held_for_cleanup;
    return error_from(ENOTSUP);
#endif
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
