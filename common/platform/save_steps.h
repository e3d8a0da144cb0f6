#pragma once

// The calls of a save, which save_posix.cpp and save_windows.cpp make in their own
// system's way under the same names, for the steps in save.cpp. Private to the
// platform layer.

#include <optional>
#include <string>

#include "common/platform/files.h"
#include "common/platform/save.h"

namespace tintfold::platform::save_steps {

// A second hold on `in`, which a temporary file keeps for as long as it exists.
os_error duplicate(const folder& in, folder& copy);

// Creates `name` in `in` for writing, readable by the run's user alone, and hands it
// to the interruptions' cleanup; already_exists when the name is taken.
os_error create_temporary(const folder& in, const std::string& name, owned_file& file);

// Returns once everything written to `file` is on the disk.
os_error flush_to_disk(file_handle file);

// Gives `file` `keep`'s permissions, and its owner and group where the run may, or
// by default what a new file of the run gets.
void keep_permissions(file_handle file, const std::optional<file_owner>& keep);

// Renames `from` to `to` in `in`, in one step replacing what stood there, and takes
// `from` from the interruptions' cleanup.
os_error replace(const folder& in, const std::string& from, const std::string& to);

// Removes `name` from `in` and from the interruptions' cleanup.
os_error remove(const folder& in, const std::string& name);

}  // namespace tintfold::platform::save_steps
