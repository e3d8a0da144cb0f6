#pragma once

#include <string>

#include "bitmap/image_sink.h"

namespace tintfold {

// Saves the image as a file.
//
// An older output is replaced whole or left as it was; a folder that takes no new
// file gets no output. What stands at the name decides, looked at without following
// it: a FIFO or a character device there is written into; anything else (nothing, a
// regular file the user may write, a link, whatever it points to, a block device) is
// replaced by a new file made in the output's folder, readable by the user alone
// until it is complete, flushed to the disk and then given the output's name in one
// rename. A failure, or an interruption of the run, removes the new file. A replaced
// regular file's permissions, owner and group pass to the new one where the system
// lets the run give them; a new output gets 0666 less the process's mask.
class file_save final : public image_sink {
  public:
    save_failure save(const std::string& name, image_parts parts) override;
};

}  // namespace tintfold
