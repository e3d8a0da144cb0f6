#pragma once

#include <string>

#include "bitmap/image_sink.h"

namespace tintfold {

// Saves the image as a file.
//
// An older output is replaced whole or left as it was; a folder that takes no new
// file gets no output. What stands at the name decides, looked at without following
// it: a FIFO or a character device there, still the one looked at once it is open, is
// written into; anything else (nothing, a regular file the user may write, a link,
// whatever it points to, a block device) is replaced by a new file made in the
// output's folder that no one else can open until it is complete, flushed to the disk
// and then linked in under the output's name, or renamed over it, in one step (see
// platform::temporary_file). A failure, or an interruption of the run, removes the
// new file; one that cannot be removed is named in the failure. A replaced regular
// file's permissions, access list and other extended attributes, owner and group pass
// to the new one where the system lets the run give them, never giving anyone more
// access than before; a new output gets what any file made with mode 0666 gets in
// that folder.
class file_save final : public image_sink {
  public:
    save_failure save(const std::string& name, image_parts parts) override;
};

}  // namespace tintfold
