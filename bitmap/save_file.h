#pragma once

#include <string>

#include "bitmap/image_sink.h"
#include "common/closing_list.h"

namespace tintfold {

// Saves the image as a file. Never ends the run: a failure is reported ("Error saving
// file: open|write|sync|close|rename NAME: reason") and the run goes on.
//
// An older output is replaced whole or left as it was; a folder that takes no new
// file gets no output. The image goes to a new temporary file in the output's folder,
// which is flushed to the disk and then takes the output's name in one rename, so
// that until then an older output stays as it was, and a link of that name is
// replaced while what it points to is not touched. A failure, or an interruption of
// the run, removes the temporary file. Anything else of that name (a FIFO, a device)
// is written directly. Open files are on `files` while they are written.
class file_save final : public image_sink {
  public:
    explicit file_save(closing_list& files) : files_(files) {}

    bool save(const std::string& name, image_parts parts, console& out) override;

  private:
    closing_list& files_;
};

}  // namespace tintfold
