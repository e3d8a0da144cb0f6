#pragma once

// The calls of a save, which save_posix.cpp and save_windows.cpp make in their own
// system's way under the same names, for the steps in save.cpp. Private to the
// platform layer.

#include <string>

#include "common/platform/files.h"
#include "common/platform/save.h"

namespace tintfold::platform::save_steps {

using failure = temporary_file::failure;
using step = temporary_file::step;

// A second hold on `in`, which a temporary file keeps for as long as it exists.
os_error duplicate(const folder& in, folder& copy);

// Creates a file in `in` that has no name until link() gives it one, with what a file
// made with mode 0666 gets there; `made` false where the system has no such files.
os_error create_unnamed(const folder& in, owned_file& file, bool& made);

// Creates `name` in `in` for writing, readable by the run's user alone, and hands it
// to the interruptions' cleanup; already_exists when the name is taken.
os_error create_temporary(const folder& in, const std::string& name, owned_file& file);

// Fails, as a rename there would, where `in` takes new names but lets none be renamed
// or removed (an append-only folder).
os_error refuses_renames(const folder& in);

// Returns once everything written to `file` is on the disk.
os_error flush_to_disk(file_handle file);

// Gives `file` what the older output `name` in `in` had (see temporary_file::commit).
failure keep_permissions(file_handle file, const folder& in, const std::string& name, const file_owner& keep);

// Gives a named `file` in `in` what a file made there with mode 0666 gets.
failure permit_as_new(file_handle file, const folder& in);

// Gives the unnamed `file` the name `name` in `in`, and with `held` hands it to the
// interruptions' cleanup; already_exists when the name is taken.
os_error link(const folder& in, file_handle file, const std::string& name, bool held);

// Renames `from` to `to` in `in`, in one step replacing what stood there, and takes
// `from` from the interruptions' cleanup.
os_error replace(const folder& in, const std::string& from, const std::string& to);

// Removes `name` from `in` and from the interruptions' cleanup.
os_error remove(const folder& in, const std::string& name);

}  // namespace tintfold::platform::save_steps
