#include "bitmap/write_bitmap8.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <random>
#include <span>

#include "bitmap/bmp_layout.h"

namespace tintfold {
namespace {

constexpr std::size_t bytes_per_palette_entry = 4;

// Most file systems allow 255 bytes for a name; this leaves room for the temporary
// file's suffix.
constexpr std::size_t longest_kept_name_part = 200;

// Creating the temporary file meets an existing name only when another run drew the
// same token; a few more draws settle that.
constexpr int temporary_name_attempts = 16;

using byte_parts = std::span<const std::span<const std::uint8_t>>;

// Where the name's last component begins: past the last folder separator, or 0.
std::size_t last_component_start(std::string_view name) {
    const std::size_t folder_end = name.find_last_of(platform::path_separators());
    return folder_end == std::string_view::npos ? 0 : folder_end + 1;
}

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
save_failure write_and_close(platform::file_handle file, byte_parts parts, bool to_disk,
                             closing_list& files) {
    save_failure failure{"write", {}};
    for (const auto part : parts) {
        if (!failure) failure.error = platform::write_all(file, part);
    }
    if (!failure && to_disk) failure = {"close", platform::flush_to_disk(file)};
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

// "photos/cat_8.bmp.tintfold-1f2e3d4c.tmp": in the output's folder, so that the rename
// stays on one file system, and named after the output and the tool, so that a file
// left behind by a killed run says where it came from.
std::string temporary_name_for(const std::string& output, std::uint32_t token) {
    const std::size_t start = last_component_start(output);
    std::size_t end = output.size();
    if (end - start > longest_kept_name_part) {
        end = start + longest_kept_name_part;
        // Cut between characters, not inside one: where names are text (Windows), a
        // broken UTF-8 sequence is no name at all.
        while (end > start && (static_cast<unsigned char>(output[end]) & 0xC0) == 0x80) --end;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tintfold-%08x.tmp", static_cast<unsigned>(token));
    return output.substr(0, end) + suffix;
}

platform::os_error create_temporary_for(const std::string& output, std::optional<std::uint32_t> permissions,
                                        std::string& temporary, platform::file_handle& file) {
    platform::os_error error;
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        temporary = temporary_name_for(output, drawn_token(attempt));
        error = platform::create_temporary(temporary, permissions, file);
        if (error.kind != platform::os_error::failure::already_exists) break;
    }
    return error;
}

// The older output is gone the moment it is truncated, so a failed write can only
// take away the half-written file.
void write_in_place(const std::string& name, byte_parts parts, closing_list& files, console& out) {
    platform::file_handle file;
    if (auto error = platform::open_output(name, platform::output_mode{}, file)) {
        report_save_error(out, name, {"open", std::move(error)});
        return;
    }
    files.add(file);
    if (const save_failure failure = write_and_close(file, parts, false, files)) {
        report_save_error(out, name, failure);
        platform::remove(name);
    }
}

}  // namespace

std::string output_name(std::string_view input_name) {
    const std::size_t last_part = input_name.size() - last_component_start(input_name);
    std::string name(input_name.substr(0, last_part >= 4 ? input_name.size() - 4 : input_name.size()));
    name += "_8.bmp";
    return name;
}

std::vector<std::uint8_t> bitmap8_head(const bitmap_geometry& geometry, const palette_table& table) {
    const std::uint32_t count = static_cast<std::uint32_t>(table.count);
    const std::uint32_t pixel_offset =
        static_cast<std::uint32_t>(bmp::headers_bytes + bytes_per_palette_entry * count);
    const std::uint64_t rows_bytes =
        std::uint64_t{geometry.height} * (geometry.width + row_padding(geometry.width));
    // The field has 32 bits; the largest image (65535 x 65535) needs 33, and then the
    // value wraps as it does in every other writer.
    const std::uint32_t file_bytes = static_cast<std::uint32_t>(pixel_offset + rows_bytes);

    std::vector<std::uint8_t> head(pixel_offset, 0);
    std::uint8_t* f = head.data();
    f[0] = 'B';
    f[1] = 'M';
    bmp::put_u32(f + 2, file_bytes);
    bmp::put_u32(f + 10, pixel_offset);

    std::uint8_t* info = f + bmp::file_header_bytes;
    bmp::put_u32(info + 0, bmp::info_header_bytes);
    bmp::put_u32(info + 4, geometry.width);
    bmp::put_u32(info + 8, geometry.height);
    bmp::put_u16(info + 12, 1);
    bmp::put_u16(info + 14, 8);
    bmp::put_u32(info + 32, count);

    std::uint8_t* entry = f + bmp::headers_bytes;
    for (std::size_t s = 0; s < count; ++s, entry += bytes_per_palette_entry) {
        entry[0] = static_cast<std::uint8_t>(table.slots[s].r);
        entry[1] = static_cast<std::uint8_t>(table.slots[s].g);
        entry[2] = static_cast<std::uint8_t>(table.slots[s].b);
    }
    return head;
}

void write_bitmap8(std::string_view input_name, const bitmap_geometry& geometry, const palette_table& table,
                   const index_rows& indices, closing_list& files, console& out) {
    const std::string name = output_name(input_name);
    report_line(out, "Saving as ", name);
    const std::vector<std::uint8_t> head = bitmap8_head(geometry, table);
    const std::span<const std::uint8_t> parts[] = {head, std::span(indices.data(), indices.size())};

    // What stands at the name decides how to write. Opening it for writing lets the
    // system itself say whether the user may replace it (owner, mode, access lists,
    // a read-only file system), before anything is created.
    platform::file_handle existing;
    std::optional<std::uint32_t> permissions;
    if (auto error = platform::open_output(name, {.create = false, .truncate = false}, existing)) {
        if (error.kind != platform::os_error::failure::not_found) {
            report_save_error(out, name, {"open", std::move(error)});
            return;
        }
    } else {
        files.add(existing);
        platform::file_status status;
        if (platform::status_of(existing, status) || !status.regular) {
            if (const save_failure failure = write_and_close(existing, parts, false, files)) {
                report_save_error(out, name, failure);
            }
            return;
        }
        permissions = status.permissions;
        files.release(existing);
        platform::close(existing);
    }

    std::string temporary;
    platform::file_handle file;
    if (auto error = create_temporary_for(name, permissions, temporary, file)) {
        if (permissions) {
            write_in_place(name, parts, files, out);
        } else {
            report_save_error(out, name, {"open", std::move(error)});
        }
        return;
    }
    files.add(file);
    save_failure failure = write_and_close(file, parts, true, files);
    if (!failure) failure = {"close", platform::replace(temporary, name)};
    if (failure) {
        platform::remove(temporary);
        report_save_error(out, name, failure);
    }
}

}  // namespace tintfold
