#pragma once

#include <cstdint>

namespace tintfold::platform {

// The step of a save that failed, as the report names it; remove: of a temporary file
// after a failed save. The temporary file's own steps (see temporary_file) are among
// them, so that its failures need no translation.
enum class save_step : std::uint8_t {
    open,
    write,
    sync,
    chown,
    chmod,
    getxattr,
    setxattr,
    close,
    link,
    rename,
    remove
};

}  // namespace tintfold::platform
