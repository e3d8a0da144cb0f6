#include "bitmap/save_file.h"

#include "common/platform/files.h"
#include "common/platform/save.h"

namespace tintfold {
namespace {

// Writes `parts` in order.
platform::os_error write_parts(platform::file_handle file, image_parts parts) {
    for (const auto part : parts) {
        if (auto error = platform::write_all(file, part)) return error;
    }
    return {};
}

// `failure`, with the temporary file removed, or named where it could not be.
save_failure after_removing(platform::temporary_file& temporary, const std::string& folder_part,
                            save_failure failure) {
    const std::string name = temporary.name();
    if (auto error = temporary.discard()) {
        failure.left_behind = folder_part + name;
        failure.not_removed = std::move(error);
    }
    return failure;
}

}  // namespace

save_failure file_save::save(const std::string& name, image_parts parts) {
    // The files are named within the folder, so that a path that reaches the output
    // never fails because the temporary file's would be longer.
    const std::size_t start = platform::last_component_start(name);
    const std::string folder_part = name.substr(0, start);
    const std::string in_folder = name.substr(start);
    platform::folder folder;
    if (auto error = platform::open_folder(folder_part, folder)) return {save_step::open, std::move(error)};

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
    const bool replaces = occupant.what == platform::output_occupant::kind::replaceable;
    if (auto failure = platform::temporary_file::create(folder, in_folder, replaces, temporary))
        return {failure.at, std::move(failure.error)};
    if (auto error = write_parts(temporary.file(), parts))
        return after_removing(temporary, folder_part, {save_step::write, std::move(error)});
    if (auto failure = temporary.commit(occupant.keep))
        return after_removing(temporary, folder_part, {failure.at, std::move(failure.error)});
    return {};
}

}  // namespace tintfold
