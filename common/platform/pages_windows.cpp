#include <cstdlib>

#include "common/platform/pages.h"

namespace tintfold::platform {

// The heap hands blocks of this size to the system's own page allocation already.
std::uint8_t* allocate_pages(std::size_t size) {
    return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
}

std::uint8_t* allocate_zeroed_pages(std::size_t size) {
    return static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
}

bool prepare_pages(std::uint8_t* /*block*/, std::size_t /*start*/, std::size_t /*size*/) { return true; }

std::uint8_t* resize_pages(std::uint8_t* block, std::size_t /*size*/, std::size_t new_size) {
    return static_cast<std::uint8_t*>(std::realloc(block, new_size == 0 ? 1 : new_size));
}

void release_pages(std::uint8_t* block, std::size_t /*size*/) { std::free(block); }

}  // namespace tintfold::platform
