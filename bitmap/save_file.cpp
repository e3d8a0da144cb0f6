#include "bitmap/save_file.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <random>

#include "common/platform.h"

namespace tintfold {
namespace {

// Most file systems allow 255 bytes for a name; this leaves room for the temporary
// file's suffix.
constexpr std::size_t longest_kept_name_part = 200;

// Creating the temporary file meets an existing name only when another run drew the
// same token; a few more draws settle that.
constexpr int temporary_name_attempts = 16;

// The step of a save that failed, as the message names it, and why.
struct save_failure {
    std::string_view operation;
    platform::os_error error;

    explicit operator bool() const { return static_cast<bool>(error); }
};

void report_save_error(console& out, const std::string& name, const save_failure& failure) {
    std::string line = "Error saving file: ";
    line += failure.operation;
    line += ' ';
    line += name;
    line += ": ";
    line += failure.error.message;
    line += '\n';
    out.print(line);
}

// Writes `parts` in order and closes `file`, which is on `files`, whatever happens.
// `to_disk` waits until the data is on the disk before the close: a file that is
// about to take the place of another must not come back empty after a power cut.
save_failure write_and_close(platform::file_handle file, image_parts parts, bool to_disk,
                             closing_list& files) {
    save_failure failure{"write", {}};
    for (const auto part : parts) {
        if (!failure) failure.error = platform::write_all(file, part);
    }
    if (!failure && to_disk) failure = {"sync", platform::flush_to_disk(file)};
    files.release(file);
    auto closed = platform::close(file);
    if (!failure && closed) failure = {"close", std::move(closed)};
    return failure;
}

std::uint32_t drawn_token(int attempt) {
    try {
        return std::random_device{}();
    } catch (const std::exception&) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return static_cast<std::uint32_t>(now) + static_cast<std::uint32_t>(attempt);
    }
}

// "cat_8.bmp.tintfold-1f2e3d4c.tmp", made in the output's folder, so that the rename
// stays on one file system, and named after the output and the tool, so that a file
// left behind by a killed run says where it came from. `output` is the output's name
// within its folder.
std::string temporary_name_for(const std::string& output, std::uint32_t token) {
    std::size_t end = output.size();
    if (end > longest_kept_name_part) {
        end = longest_kept_name_part;
        // Cut between characters, not inside one: where names are text (Windows), a
        // broken UTF-8 sequence is no name at all.
        while (end > 0 && (static_cast<unsigned char>(output[end]) & 0xC0) == 0x80) --end;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tintfold-%08x.tmp", static_cast<unsigned>(token));
    return output.substr(0, end) + suffix;
}

platform::os_error create_temporary_for(const platform::folder& folder, const std::string& output,
                                        std::optional<std::uint32_t> permissions, std::string& temporary,
                                        platform::file_handle& file) {
    platform::os_error error;
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        temporary = temporary_name_for(output, drawn_token(attempt));
        error = platform::create_temporary(folder, temporary, permissions, file);
        if (error.kind != platform::os_error::failure::already_exists) break;
    }
    return error;
}

}  // namespace

bool file_save::save(const std::string& name, image_parts parts, console& out) {
    // What stands at the name decides how to write. Opening it for writing lets the
    // system itself say whether the user may replace it (owner, mode, access lists,
    // a read-only file system), before anything is created.
    platform::file_handle existing;
    std::optional<std::uint32_t> permissions;
    if (auto error = platform::open_output(name, {.create = false, .truncate = false}, existing)) {
        if (error.kind != platform::os_error::failure::not_found) {
            report_save_error(out, name, {"open", std::move(error)});
            return false;
        }
    } else {
        files_.add(existing);
        platform::file_status status;
        if (platform::status_of(existing, status) || !status.regular) {
            // A FIFO or a device holds no older image to keep.
            if (const save_failure failure = write_and_close(existing, parts, false, files_)) {
                report_save_error(out, name, failure);
                return false;
            }
            return true;
        }
        permissions = status.permissions;
        files_.release(existing);
        platform::close(existing);
    }

    // A regular file is only ever replaced whole. Where the folder takes no new file
    // (no right to write it, no space, no inode left, a name too long), the older
    // output stays as it was: written in place instead, it would be lost to a failed
    // write, and through a link the write would reach another file, even the input.
    // The files are named within the folder, so that a path that reaches the output
    // never fails because the temporary file's would be longer.
    const std::size_t start = platform::last_component_start(name);
    const std::string in_folder = name.substr(start);
    platform::folder folder;
    std::string temporary;
    platform::file_handle file;
    platform::os_error error = platform::open_folder(name.substr(0, start), folder);
    if (!error) error = create_temporary_for(folder, in_folder, permissions, temporary, file);
    if (error) {
        report_save_error(out, name, {"open", std::move(error)});
        return false;
    }
    try {
        files_.add(file);
        save_failure failure = write_and_close(file, parts, true, files_);
        if (!failure) failure = {"rename", platform::replace(folder, temporary, in_folder)};
        if (failure) {
            platform::remove(folder, temporary);
            report_save_error(out, name, failure);
            return false;
        }
    } catch (...) {
        // Memory ran out on the way: the run ends, and takes the file with it.
        platform::remove(folder, temporary);
        throw;
    }
    return true;
}

}  // namespace tintfold
