/*
 * Maps a stretch of the input file and prints a line prepared beforehand when one of its pages
 * fails.
 */
#include "bitmap/mapped_block.h"

namespace tintfold {

std::unique_ptr<const mapped_block> mapped_block::map(platform::file_handle file, std::uint64_t offset,
                                                      std::size_t size, failed_page_lines lines) {
    // Made before the mapping, which takes the block itself as reporter; a refused mapping frees
    // it again.
    std::unique_ptr<mapped_block> block(new mapped_block(std::move(lines)));
    if (platform::map_read_only(file, offset, size, *block, block->view_)) return nullptr;
    return block;
}

void mapped_block::report(platform::page_failure why) const noexcept {
    platform::write_standard_output(why == platform::page_failure::cut_short ? lines_.cut_short
                                                                             : lines_.unreadable);
}

}  // namespace tintfold
