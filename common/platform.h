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
    bool regular = false;           // a plain file, not a pipe, device or folder
    std::uint64_t size = 0;         // bytes, for a regular file
    std::uint32_t permissions = 0;  // rwx bits as POSIX numbers them (0644)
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
// of a save (see create_temporary), from the moment it exists until it has been
// renamed over the output or removed. The handlers of interruptions and of a failed
// page of a mapped input act on it, and so does the run's last resort, which calls
// undo_interrupted_run() itself. Safe in a signal handler; does nothing when no file
// is held.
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

// Opens an existing file for reading only. A FIFO that nobody writes to reads as
// empty instead of making the run wait.
os_error open_input(const std::string& name, file_handle& file);

os_error status_of(file_handle file, file_status& status);

// Reads until `into` is full, the data ends or a read fails; `got` says how many
// bytes arrived either way.
os_error read(file_handle file, std::span<std::uint8_t> into, std::size_t& got);

// Moves a regular file's position `count` bytes on.
os_error skip(file_handle file, std::uint64_t count);

// Why a page of a mapped view could not be read: another program has cut the file
// short, or the disk cannot deliver what is still there.
enum class page_failure { cut_short, unreadable };

// Told when the file behind a mapped view fails it. Called from where the fault is
// caught (a signal handler on POSIX), so it may only do what is safe there: write text
// it prepared beforehand to standard output.
class failed_page_reporter {
  public:
    virtual void report(page_failure why) const noexcept = 0;

  protected:
    ~failed_page_reporter() = default;
};

// Part of a file mapped into memory, read-only; unmapped when it goes.
class mapped_view {
  public:
    mapped_view() = default;
    mapped_view(mapped_view&& other) noexcept { swap(other); }
    mapped_view& operator=(mapped_view&& other) noexcept {
        mapped_view(std::move(other)).swap(*this);
        return *this;
    }
    ~mapped_view();

    explicit operator bool() const { return data_ != nullptr; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    friend os_error map_read_only(file_handle, std::uint64_t, std::size_t, const failed_page_reporter&,
                                  mapped_view&);
    // `length` bytes mapped at `base`, of which the `size` asked for start `skipped` in.
    mapped_view(void* base, std::size_t length, std::size_t skipped, std::size_t size)
        : base_(base),
          length_(length),
          data_(static_cast<const std::uint8_t*>(base) + skipped),
          size_(size) {}
    void swap(mapped_view& other) noexcept {
        std::swap(base_, other.base_);
        std::swap(length_, other.length_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    // The mapping as the system made it, from a boundary it accepts, and the bytes
    // asked for inside it.
    void* base_ = nullptr;
    std::size_t length_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Maps `size` bytes of the regular file `file` from `offset` on, for reading. Fails
// where the system or the file cannot be mapped, and while another view is mapped;
// the caller then reads the bytes instead. A file can fail a view long after this has
// returned, at any access to it, where no error can be returned: the run then tells
// `reporter`, which must outlive the view, undoes what undo_interrupted_run() undoes
// and ends with status 0, as after any failed read.
os_error map_read_only(file_handle file, std::uint64_t offset, std::size_t size,
                       const failed_page_reporter& reporter, mapped_view& view);

// Opens a file for writing only: creating it with permissions 0666 less the process's
// mask when it is missing (`create`; otherwise a missing file fails with not_found),
// and emptying it (`truncate`). A FIFO that nobody reads from fails at once instead
// of swallowing the image or making the run wait.
struct output_mode {
    bool create = true;
    bool truncate = true;
};
os_error open_output(const std::string& name, output_mode mode, file_handle& file);

// A folder held open, so that the files of a save are made, renamed and removed by
// their names in it: however long the path that leads to the folder, no longer path
// is ever formed from it. (Windows, which names files by whole paths, keeps the path.)
// Default-constructed it holds no folder.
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
    friend os_error open_folder(const std::string&, folder&);
    friend os_error create_temporary(const folder&, const std::string&, std::optional<std::uint32_t>,
                                     file_handle&);
    friend os_error replace(const folder&, const std::string&, const std::string&);
    friend os_error remove(const folder&, const std::string&);
    void swap(folder& other) noexcept {
        std::swap(native_, other.native_);
        std::swap(path_, other.path_);
    }

    std::intptr_t native_ = -1;
    std::string path_;
};

// Opens the folder `path` names; the empty path is the current folder.
os_error open_folder(const std::string& path, folder& opened);

// Creates `name` in `in`, which must not exist yet (already_exists otherwise), for
// writing, with `permissions` exactly or by default 0666 less the process's mask. It
// is then held for undo_interrupted_run(), until replace() or remove() lets it go, so
// that an interruption of the run by the user or the system (Ctrl+C, a termination
// request, a closed terminal, a timer, a CPU limit) deletes it before the run ends as
// the interruption would end it. One such file at a time; `in` must stay open as long.
os_error create_temporary(const folder& in, const std::string& name, std::optional<std::uint32_t> permissions,
                          file_handle& file);

os_error write_all(file_handle file, std::span<const std::uint8_t> bytes);

// Returns once everything written to `file` is on the disk.
os_error flush_to_disk(file_handle file);

os_error close(file_handle file);

// Renames `from` to `to`, both in `in`, in one step, replacing what stood at `to`: a
// file or a link of that name, never what a link points to.
os_error replace(const folder& in, const std::string& from, const std::string& to);

os_error remove(const folder& in, const std::string& name);

}  // namespace tintfold::platform
