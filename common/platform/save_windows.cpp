#include <string>

#include "common/platform/save.h"
#include "common/platform/save_steps.h"
#include "common/platform/windows_calls.h"
#include "common/platform/windows_names.h"

namespace tintfold::platform {

using windows::error_from;
using windows::last_error;
using windows::system_path;

namespace {

// The temporary file that an interruption removes. The console control handler runs
// on a thread of its own, so the name is guarded by a lock; the handler keeps the
// lock once it has deleted the file, which stops a rename from bringing the file
// back in the moment before the process ends.
SRWLOCK temporary_lock = SRWLOCK_INIT;
std::wstring temporary_name;

BOOL WINAPI remove_temporary_then_end(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    undo_interrupted_run();
    // Not handled: the next handler, in the end the system's, ends the process as
    // the interruption would have.
    return FALSE;
}

void install_interruption_handler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ::SetConsoleCtrlHandler(remove_temporary_then_end, TRUE);
}

class temporary_guard {
  public:
    temporary_guard() { ::AcquireSRWLockExclusive(&temporary_lock); }
    ~temporary_guard() { ::ReleaseSRWLockExclusive(&temporary_lock); }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;
};

void forget_temporary(const std::wstring& name) {
    if (!temporary_name.empty() && name == temporary_name) temporary_name.clear();
}

// Windows refuses to write or replace a file marked read-only, whoever asks; Wine
// leaves that to Unix permissions, which do not hold back root. Asking first keeps
// the promise everywhere, with the message Windows gives.
os_error refuse_read_only(const std::wstring& name) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return error_from(ERROR_ACCESS_DENIED);
    }
    return {};
}

}  // namespace

void undo_interrupted_run() {
    // The lock is kept once the file is deleted, which stops a rename on another
    // thread from bringing it back in the moment before the process ends. The file is
    // still open for writing; it was opened for sharing with deletion, so it goes when
    // the process closes it on the way out.
    ::AcquireSRWLockExclusive(&temporary_lock);
    if (!temporary_name.empty()) ::DeleteFileW(temporary_name.c_str());
    temporary_name.clear();
}

struct folder_access {
    static const std::string& path(const folder& in) { return in.path_; }
    static folder of(const std::string& path) {
        folder made;
        made.path_ = path;
        return made;
    }
    static folder duplicate(const folder& in) { return of(in.path_); }
};

// Opens what stands at an output's name for writing, as it is: a missing file fails
// with not_found.
os_error open_existing_output(const std::string& name, owned_file& file) {
    // A stream's temporary file would be a stream of the same file, which may be the input.
    if (names_a_stream(name)) return error_from(ERROR_INVALID_NAME);
    if (auto error = refuse_read_only(system_path(name))) return error;
    // A pipe (\\.\pipe\...) with nobody serving it does not exist, so the open fails
    // at once, as a FIFO without a reader does on POSIX.
    return windows::open_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, file);
}

folder::~folder() = default;

os_error open_folder(const std::string& path, folder& opened) {
    // "in.bmp:" would put every file made in it into streams of in.bmp.
    if (names_a_stream(path)) return error_from(ERROR_INVALID_NAME);
    // Windows names files by whole paths only; the folder is its path, which ends in a
    // separator or is empty (the current folder), so that a name is simply appended.
    opened = folder_access::of(path);
    return {};
}

// Windows has no links of the POSIX kind to follow into a device: what opens at the
// name decides, and only a file on a disk is replaced rather than written into.
os_error examine_output(const folder& in, const std::string& name, output_occupant& found) {
    found = {};
    owned_file opened;
    if (auto error = open_existing_output(folder_access::path(in) + name, opened)) {
        if (error.kind == os_error::failure::not_found) return {};
        return error;
    }
    // A file whose kind cannot be told is not written into in place: were it a file on
    // a disk, a failed write would leave the older output half overwritten.
    file_status status;
    if (auto error = status_of(opened.get(), status)) return error;
    if (!status.regular) {
        found.what = output_occupant::kind::stream;
        found.stream = std::move(opened);
        return {};
    }
    found.what = output_occupant::kind::replaceable;
    return {};
}

namespace save_steps {

os_error duplicate(const folder& in, folder& copy) {
    copy = folder_access::duplicate(in);
    return {};
}

os_error create_temporary(const folder& in, const std::string& name, owned_file& file) {
    install_interruption_handler();
    const temporary_guard held;
    std::wstring wide = system_path(folder_access::path(in) + name);
    // Shared for deletion, so that an interruption can delete it while it is open.
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    temporary_name = std::move(wide);
    file = owned_file{windows::file_of(handle)};
    return {};
}

os_error flush_to_disk(file_handle file) {
    if (!::FlushFileBuffers(windows::handle_of(file))) return last_error();
    return {};
}

// Windows keeps no permission bits, only a read-only attribute, and a read-only output
// cannot be replaced in the first place. The new file stays a plain one, with the ACL
// its folder gives a new file; the older output's own ACL and its alternate streams
// go with it.
failure keep_permissions(file_handle /*file*/, const folder& /*in*/, const std::string& /*name*/,
                         const file_owner& /*keep*/) {
    return {};
}

failure permit_as_new(file_handle /*file*/, const folder& /*in*/) { return {}; }

// Windows has no file without a name; every new file is made under one of its own.
os_error create_unnamed(const folder& /*in*/, owned_file& /*file*/, bool& made) {
    made = false;
    return {};
}

os_error link(const folder& /*in*/, file_handle /*file*/, const std::string& /*name*/, bool /*held*/) {
    return error_from(ERROR_NOT_SUPPORTED);
}

// Whoever may add a file to a folder may rename and remove it there too, unless an
// ACL says otherwise, which the rename then reports.
os_error refuses_renames(const folder& /*in*/) { return {}; }

os_error replace(const folder& in, const std::string& from, const std::string& to) {
    const temporary_guard held;
    const std::wstring wide_from = system_path(folder_access::path(in) + from);
    if (!::MoveFileExW(wide_from.c_str(), system_path(folder_access::path(in) + to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    forget_temporary(wide_from);
    return {};
}

os_error remove(const folder& in, const std::string& name) {
    const temporary_guard held;
    const std::wstring wide = system_path(folder_access::path(in) + name);
    if (!::DeleteFileW(wide.c_str())) return last_error();
    forget_temporary(wide);
    return {};
}

}  // namespace save_steps

}  // namespace tintfold::platform
