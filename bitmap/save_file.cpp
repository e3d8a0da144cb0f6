#include "bitmap/save_file.h"

#include <chrono>
#include <cstdio>
#include <exception>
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

// Writes `parts` in order.
platform::os_error write_parts(platform::file_handle file, image_parts parts) {
    for (const auto part : parts) {
        if (auto error = platform::write_all(file, part)) return error;
    }
    return {};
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
                                        platform::temporary_file& made) {
    platform::os_error error;
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        error =
            platform::temporary_file::create(folder, temporary_name_for(output, drawn_token(attempt)), made);
        if (error.kind != platform::os_error::failure::already_exists) break;
    }
    return error;
}

save_step step_of(platform::temporary_file::step step) {
    switch (step) {
        case platform::temporary_file::step::sync:
            return save_step::sync;
        case platform::temporary_file::step::close:
            return save_step::close;
        case platform::temporary_file::step::rename:
            break;
    }
    return save_step::rename;
}

}  // namespace

save_failure file_save::save(const std::string& name, image_parts parts) {
    // The files are named within the folder, so that a path that reaches the output
    // never fails because the temporary file's would be longer.
    const std::size_t start = platform::last_component_start(name);
    const std::string in_folder = name.substr(start);
    platform::folder folder;
    if (auto error = platform::open_folder(name.substr(0, start), folder))
        return {save_step::open, std::move(error)};

    platform::output_occupant occupant;
    if (auto error = platform::examine_output(folder, in_folder, occupant))
        return {save_step::open, std::move(error)};
    if (occupant.what == platform::output_occupant::kind::stream) {
        // A FIFO or a device holds no older image to keep.
        if (auto error = write_parts(occupant.stream.get(), parts))
            return {save_step::write, std::move(error)};
        if (auto error = occupant.stream.close()) return {save_step::close, std::move(error)};
        return {};
    }

    // Where the folder takes no new file (no right to write it, no space, no inode
    // left, a name too long), the older output stays as it was: written in place
    // instead, it would be lost to a failed write, and through a link the write would
    // reach another file, even the input or a disk.
    platform::temporary_file temporary;
    if (auto error = create_temporary_for(folder, in_folder, temporary))
        return {save_step::open, std::move(error)};
    if (auto error = write_parts(temporary.file(), parts)) return {save_step::write, std::move(error)};
    if (auto failure = temporary.commit(in_folder, occupant.keep)) {
        return {step_of(failure.at), std::move(failure.error)};
    }
    return {};
}

}  // namespace tintfold
