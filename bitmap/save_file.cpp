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
    if (auto error = platform::temporary_file::create(folder, in_folder, temporary))
        return {save_step::open, std::move(error)};
    if (auto error = write_parts(temporary.file(), parts)) return {save_step::write, std::move(error)};
    if (auto failure = temporary.commit(occupant.keep)) {
        return {step_of(failure.at), std::move(failure.error)};
    }
    return {};
}

}  // namespace tintfold
