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

    bool valid() const { return native != -1; }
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
};

// Once, before anything else: a failed write must come back as an error to report
// rather than kill the run half-way.
void start_process();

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
    // Under Wine, a program started from a Unix terminal holds a console of its own
    // that stands for the terminal, which stays open when the program ends.
    bool stands_for_terminal = false;
};

// Whether the system started the program in a console window of its own (a file
// dropped on the program, a double click), which closes the moment the run ends:
// the console holds this process alone and both ends of the run are on it. Started
// from a terminal, a script or with a redirected end, the answer is no.
constexpr bool window_closes_with_run(const console_facts& facts) {
    return facts.processes == 1 && facts.input_is_console && facts.output_is_console &&
           !facts.stands_for_terminal;
}

// The facts about this process's console; on POSIX there is no such window, and the
// answer is always the default.
console_facts console_of_run();

// Returns once a line has been entered on standard input (Enter on a console), or
// when it ends or fails.
void wait_for_enter();

// The characters that end a folder name in a path.
std::string_view path_separators();

// Opens an existing file for reading only. A FIFO that nobody writes to reads as
// empty instead of making the run wait.
os_error open_input(const std::string& name, file_handle& file);

os_error status_of(file_handle file, file_status& status);

// Reads until `into` is full, the data ends or a read fails; `got` says how many
// bytes arrived either way.
os_error read(file_handle file, std::span<std::uint8_t> into, std::size_t& got);

// Moves a regular file's position `count` bytes on.
os_error skip(file_handle file, std::uint64_t count);

// What the run prints, each a whole line, when the file behind a mapped view fails
// it: `cut_short` when another program has shortened the file, `unreadable` when the
// disk cannot deliver what is still there.
struct mapped_failure_lines {
    std::string cut_short;
    std::string unreadable;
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
    friend os_error map_read_only(file_handle, std::uint64_t, std::size_t, mapped_failure_lines,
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
// returned, at any access to it, where no error can be returned: the run then prints
// the matching line of `lines`, removes the temporary file (see create_temporary) and
// ends with status 0, as after any failed read.
os_error map_read_only(file_handle file, std::uint64_t offset, std::size_t size, mapped_failure_lines lines,
                       mapped_view& view);

// Opens a file for writing only: creating it with permissions 0666 less the process's
// mask when it is missing (`create`; otherwise a missing file fails with not_found),
// and emptying it (`truncate`). A FIFO that nobody reads from fails at once instead
// of swallowing the image or making the run wait.
struct output_mode {
    bool create = true;
    bool truncate = true;
};
os_error open_output(const std::string& name, output_mode mode, file_handle& file);

// Creates `name`, which must not exist yet (already_exists otherwise), for writing,
// with `permissions` exactly or by default 0666 less the process's mask. Until it is
// renamed by replace() or deleted by remove(), an interruption of the run by the user
// or the system (Ctrl+C, a termination request, a closed terminal) deletes it before
// the run ends as the interruption would end it. One such file at a time.
os_error create_temporary(const std::string& name, std::optional<std::uint32_t> permissions,
                          file_handle& file);

os_error write_all(file_handle file, std::span<const std::uint8_t> bytes);

// Returns once everything written to `file` is on the disk.
os_error flush_to_disk(file_handle file);

os_error close(file_handle file);

// Renames `from` to `to` in one step, replacing what stood at `to`: a file or a link
// of that name, never what a link points to.
os_error replace(const std::string& from, const std::string& to);

os_error remove(const std::string& name);

}  // namespace tintfold::platform
