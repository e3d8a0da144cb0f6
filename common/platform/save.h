#pragma once

// What a save needs of the system: the output's folder held open, a look at what
// stands at the output's name, and the new file that takes that name once it is
// complete. save.cpp holds the steps every system shares; save_posix.cpp and
// save_windows.cpp the calls (save_steps.h).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/platform/files.h"
#include "common/platform/save_step.h"

namespace tintfold::platform {

// A folder held open, so that the files of a save are looked at, made, renamed and
// removed by their names in it: however long the path that leads to the folder, no
// longer path is ever formed from it. (Windows, which names files by whole paths,
// keeps the path.) Default-constructed it holds no folder.
class folder {
  public:
    folder() = default;
    folder(folder&& other) noexcept { swap(other); }
    folder& operator=(folder&& other) noexcept {
        folder(std::move(other)).swap(*this);
        return *this;
    }
    ~folder();

  private:
    friend struct folder_access;  // the platform's own code
    void swap(folder& other) noexcept {
        std::swap(native_, other.native_);
        std::swap(path_, other.path_);
    }

    std::intptr_t native_ = -1;
    std::string path_;
};

// Opens the folder `path` names; the empty path is the current folder.
os_error open_folder(const std::string& path, folder& opened);

// The owner and permissions of an older output, which the file that replaces it
// takes on where the system lets the run give them.
struct file_owner {
    std::uint32_t permissions = 0;  // rwx bits as POSIX numbers them (0644)
    std::uint32_t user = 0;
    std::uint32_t group = 0;
};

// What stands at the output's name, looked at without following a link.
struct output_occupant {
    enum class kind : std::uint8_t {
        nothing,
        // A FIFO or a character device at the name itself, opened for writing: the
        // image goes into it.
        stream,
        // Anything a new file takes the place of: a regular file the user may
        // replace, a link (whatever it points to), a block device, a socket.
        replaceable,
    };
    kind what = kind::nothing;
    owned_file stream;
    std::optional<file_owner> keep;  // a regular file's
};

// Looks at `name` in `in`. A FIFO that nobody reads from fails at once instead of
// swallowing the image or making the run wait; a folder, or a regular file the user
// may not write, fails as opening it for writing would, though it is not opened (an
// open for writing would break another program's lease on it).
os_error examine_output(const folder& in, const std::string& name, output_occupant& found);

// What a run that is cut short must undo, held in this one place: the temporary file
// of a save (see temporary_file), from the moment it exists until it has been
// renamed over the output or removed. The handlers of interruptions act on it, and
// so does the run's last resort, which calls undo_interrupted_run() itself. Safe in a
// signal handler; does nothing when no file is held.
void undo_interrupted_run();

// The new file of a save, in the output's folder, until it takes the output's name.
// Where nothing stands at that name and the system offers files without a name
// (Linux's O_TMPFILE), it has none until it is complete and is then linked in under
// the output's name: nothing of it can be seen or left behind before that. Otherwise
// it has a name of its own ("cat_8.bmp.tintfold-1f2e3d4c.tmp", which says where it
// came from), is readable by the run's user alone until it is complete, and is then
// renamed over the output's name, in one step replacing what stood there: a file or a
// link of that name, never what a link points to. While it has a name of its own, an
// interruption of the run by the user or the system (Ctrl+C, a termination request, a
// closed terminal, a timer, a CPU limit) removes it before the run ends as the
// interruption would end it (see undo_interrupted_run). Removed when it goes unless
// committed. One at a time.
class temporary_file {
  public:
    temporary_file() = default;
    temporary_file(temporary_file&& other) noexcept { swap(other); }
    temporary_file& operator=(temporary_file&& other) noexcept {
        temporary_file(std::move(other)).swap(*this);
        return *this;
    }
    ~temporary_file();

    // The steps of a save that the new file takes, as a failure names them: open, sync,
    // chown, chmod, getxattr, setxattr, close, link or rename.
    using step = save_step;
    struct failure {
        step at = step::open;
        os_error error;
        explicit operator bool() const { return static_cast<bool>(error); }
    };

    // Creates the new file for the output named `output` in `in`, for writing;
    // `replaces` when something stands at that name. A folder that takes new names but
    // refuses to rename or remove them (append-only) fails here as the rename would,
    // before any named file is made, where the new file would need a name of its own.
    static failure create(const folder& in, const std::string& output, bool replaces, temporary_file& made);

    file_handle file() const { return file_.get(); }

    // Its name in its folder, or empty while it has none.
    const std::string& name() const { return name_; }

    // Waits until the data is on the disk (a file about to take the place of another
    // must not come back empty after a power cut), gives the file its permissions and
    // puts it in place. With `keep`, the older output's: its owner and group where the
    // run may, its extended attributes (its access ACL among them, and its security
    // label where the file system has one) and its permission bits without set-id
    // bits; where its group could not be kept, the group is given no more than others
    // had. Without, what a file made with mode 0666 gets in that folder (the mask or
    // the folder's default ACL). The folder is not synced after the rename: a power
    // cut may still bring back the older output, whole.
    failure commit(const std::optional<file_owner>& keep);

    // Closes and removes it now; a failed removal, which leaves it behind under the
    // name that name() gave, is returned.
    os_error discard();

  private:
    // Gives the file a name of its own, for the rename over what stands at the
    // output's name.
    failure link_as_temporary();

    void swap(temporary_file& other) noexcept {
        std::swap(in_, other.in_);
        std::swap(output_, other.output_);
        std::swap(name_, other.name_);
        std::swap(file_, other.file_);
    }

    folder in_;
    std::string output_;
    std::string name_;
    owned_file file_;
};

}  // namespace tintfold::platform
