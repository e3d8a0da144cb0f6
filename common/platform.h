#pragma once

// Every call the tool makes to the operating system goes through here, so that the
// stages stay the same on every system. platform_posix.cpp implements it for Linux
// and the other POSIX systems; platform_windows.cpp for Windows. Names are UTF-8,
// sizes and offsets 64-bit, and failures carry the system's own message text, which
// the tool prints as it is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tintfold::platform {

// An open file: a descriptor on POSIX, a HANDLE on Windows. Default-constructed it
// names no file.
struct file_handle {
    std::intptr_t native = -1;

    friend bool operator==(file_handle, file_handle) = default;
};

// A failed call. `kind` sorts out the few failures the tool acts on; `message` is the
// system's text for it ("Permission denied"). Converts to true when there was one.
struct os_error {
    enum class failure : std::uint8_t { none, not_found, already_exists, other };

    failure kind = failure::none;
    std::string message;

    explicit operator bool() const { return kind != failure::none; }
};

struct file_status {
    bool regular = false;    // a plain file, not a pipe, device or folder
    std::uint64_t size = 0;  // bytes, for a regular file
    // Which file this is (device and file number) and when its data and its status last
    // changed, in the system's own units: the same file, unchanged, gives the same four.
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
};

// Whether `later` describes the file `earlier` described, with the same size and
// untouched since.
inline bool same_version(const file_status& earlier, const file_status& later) {
    return earlier.regular == later.regular && earlier.size == later.size && earlier.device == later.device &&
           earlier.number == later.number && earlier.modified == later.modified &&
           earlier.changed == later.changed;
}

// Once, before anything else: a failed write must come back as an error to report
// rather than kill the run half-way.
void start_process();

// What a run that is cut short must undo, held in this one place: the temporary file
// of a save (see temporary_file), from the moment it exists until it has been
// renamed over the output or removed. The handlers of interruptions act on it, and
// so does the run's last resort, which calls undo_interrupted_run() itself. Safe in a
// signal handler; does nothing when no file is held.
void undo_interrupted_run();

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

// Writes all of `text` to standard output, unchecked: a closed or full terminal must
// not stop a conversion that is otherwise going well.
void write_standard_output(std::string_view text);

// What decides whether the window the program runs in closes with it.
struct console_facts {
    std::uint32_t processes = 0;  // attached to the program's console, itself included; 0 without one
    bool input_is_console = false;
    bool output_is_console = false;
    // The console has a window: none when the program was started with CREATE_NO_WINDOW
    // or detached, as a GUI program or a service may start it.
    bool has_window = false;
    // The program runs on the desktop a user sees: not a service's, nor that of a
    // scheduled task that runs whether or not the user is logged on.
    bool on_users_desktop = false;
    // Under Wine, a program started from a Unix terminal holds a console of its own
    // that stands for the terminal, which stays open when the program ends.
    bool stands_for_terminal = false;
};

// Whether the system started the program in a console window of its own (a file
// dropped on the program, a double click, Send to), which closes the moment the run
// ends: the console holds this process alone, both ends of the run are on it, and a
// user can see it. Started from a terminal, a script, with a redirected end or
// without a window anyone could see, the answer is no: there, a wait for Enter would
// last for ever.
constexpr bool window_closes_with_run(const console_facts& facts) {
    return facts.processes == 1 && facts.input_is_console && facts.output_is_console && facts.has_window &&
           facts.on_users_desktop && !facts.stands_for_terminal;
}

// The facts about this process's console; on POSIX there is no such window, and the
// answer is always the default.
console_facts console_of_run();

// Returns once a line has been entered on standard input (Enter on a console), or
// when it ends or fails.
void wait_for_enter();

// The characters that end a folder name in a path.
std::string_view path_separators();

// Where the name's last component begins: past the last folder separator, or 0.
inline std::size_t last_component_start(std::string_view name) {
    const std::size_t folder_end = name.find_last_of(path_separators());
    return folder_end == std::string_view::npos ? 0 : folder_end + 1;
}

// Opens an existing file for reading only, without waiting for a FIFO's other end; a
// FIFO that nobody writes to then reads as empty instead of making the run wait.
os_error open_input(const std::string& name, file_handle& file);

// Makes reads of a file that open_input opened wait for data, as a FIFO's must once
// it has a partner: otherwise a read before the partner writes would end the data.
os_error wait_for_data(file_handle file);

os_error status_of(file_handle file, file_status& status);

// Reads until `into` is full, the data ends or a read fails; `got` says how many
// bytes arrived either way.
os_error read(file_handle file, std::span<std::uint8_t> into, std::size_t& got);

// Moves a regular file's position `count` bytes on.
os_error skip(file_handle file, std::uint64_t count);

// Memory for an image-sized block, as whole pages from the system, in large steps
// (huge pages) where the system offers them. Not zero-filled, nullptr on failure.
std::uint8_t* allocate_pages(std::size_t size);
// Makes `size` bytes of such a block, from `start` on, ready in one call rather than
// a fault per page; false when the system has no memory for them.
bool prepare_pages(std::uint8_t* block, std::size_t start, std::size_t size);
// Moves or grows `block` of `size` bytes to `new_size`, keeping its contents; nullptr,
// and `block` as it was, on failure.
std::uint8_t* resize_pages(std::uint8_t* block, std::size_t size, std::size_t new_size);
void release_pages(std::uint8_t* block, std::size_t size);

os_error close(file_handle file);

// An open file that closes itself when it goes, for the run's input and for a FIFO or
// device the output is written into; close() for a caller that wants to know whether
// the close succeeded. Default-constructed it holds no file.
class owned_file {
  public:
    owned_file() = default;
    explicit owned_file(file_handle file) : file_(file) {}
    owned_file(owned_file&& other) noexcept { std::swap(file_, other.file_); }
    owned_file& operator=(owned_file&& other) noexcept {
        owned_file(std::move(other)).swap_with(*this);
        return *this;
    }
    ~owned_file() { (void)close(); }

    explicit operator bool() const { return file_ != file_handle{}; }
    file_handle get() const { return file_; }
    os_error close() { return *this ? platform::close(std::exchange(file_, file_handle{})) : os_error{}; }

  private:
    void swap_with(owned_file& other) noexcept { std::swap(file_, other.file_); }
    file_handle file_;
};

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

os_error write_all(file_handle file, std::span<const std::uint8_t> bytes);

// A new file of a save, in the output's folder, until it takes the output's name: it
// holds its folder, name and open file, and while it exists an interruption of the
// run by the user or the system (Ctrl+C, a termination request, a closed terminal, a
// timer, a CPU limit) removes it before the run ends as the interruption would end
// it (see undo_interrupted_run). Removed when it goes unless committed. One at a time.
class temporary_file {
  public:
    temporary_file() = default;
    temporary_file(temporary_file&& other) noexcept { swap(other); }
    temporary_file& operator=(temporary_file&& other) noexcept {
        temporary_file(std::move(other)).swap(*this);
        return *this;
    }
    ~temporary_file();

    // Creates `name` in `in` for writing, readable by no one but the run's user until
    // it is committed; already_exists when the name is taken.
    static os_error create(const folder& in, const std::string& name, temporary_file& made);

    file_handle file() const { return file_; }

    // The steps of commit(), as a failure names them.
    enum class step : std::uint8_t { sync, close, rename };
    struct failure {
        step at = step::sync;
        os_error error;
        explicit operator bool() const { return static_cast<bool>(error); }
    };
    // Waits until the data is on the disk (a file about to take the place of another
    // must not come back empty after a power cut), closes it, gives it `keep`'s
    // permissions, and its owner and group where the run may, or by default 0666 less
    // the process's mask, and renames it to `to`, in one step replacing what stood
    // there: a file or a link of that name, never what a link points to. The folder
    // is not synced after the rename: a power cut may still bring back the older
    // output, whole.
    failure commit(const std::string& to, const std::optional<file_owner>& keep);

  private:
    void swap(temporary_file& other) noexcept {
        std::swap(in_, other.in_);
        std::swap(name_, other.name_);
        std::swap(file_, other.file_);
    }

    folder in_;
    std::string name_;
    file_handle file_;
};

}  // namespace tintfold::platform
