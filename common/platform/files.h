#pragma once

// Files as the tool reads and writes them: opened by name, looked at, read, skipped
// through, written and closed. Names are UTF-8 on Windows and the bytes as given on
// POSIX, sizes and offsets 64-bit, and failures carry the system's own message text,
// which the tool prints as it is. files_posix.cpp and files_windows.cpp implement it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// The characters that end a folder name in a path.
std::string_view path_separators();

// Where the name's last component begins: past the last folder separator, or 0.
inline std::size_t last_component_start(std::string_view name) {
    const std::size_t folder_end = name.find_last_of(path_separators());
    return folder_end == std::string_view::npos ? 0 : folder_end + 1;
}

os_error close(file_handle file);

// An open file that closes itself when it goes: the run's input, a FIFO or device the
// output is written into, the new file of a save; close() for a caller that wants to
// know whether the close succeeded. Default-constructed it holds no file.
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

// Opens an existing file for reading only, without waiting for a FIFO's other end; a
// FIFO that nobody writes to then reads as empty instead of making the run wait.
os_error open_input(const std::string& name, owned_file& file);

// Makes reads of a file that open_input opened wait for data, as a FIFO's must once
// it has a partner: otherwise a read before the partner writes would end the data.
os_error wait_for_data(file_handle file);

os_error status_of(file_handle file, file_status& status);

// Reads until `into` is full, the data ends or a read fails; `got` says how many
// bytes arrived either way.
os_error read(file_handle file, std::span<std::uint8_t> into, std::size_t& got);

// Moves a regular file's position `count` bytes on.
os_error skip(file_handle file, std::uint64_t count);

os_error write_all(file_handle file, std::span<const std::uint8_t> bytes);

}  // namespace tintfold::platform
