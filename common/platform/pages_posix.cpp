#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/platform/pages.h"

namespace tintfold::platform {

std::uint8_t* allocate_pages(std::size_t size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__)
    void* const block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
    // A fault then brings in 2 MiB rather than 4 KiB, where the system has huge pages
    // to give; a system without refuses the advice and the block works as it is.
    ::madvise(block, size, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(block);
#else
    return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
#endif
}

bool prepare_pages(std::uint8_t* block, std::size_t start, std::size_t size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__) && defined(MADV_POPULATE_WRITE)
    // The advice takes whole pages; the block itself starts on one.
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = start / page * page;
    // Older systems refuse this (EINVAL), and the pages are then made ready by the
    // faults of their first writes. A failure for want of memory shows as one too.
    return size == 0 || ::madvise(block + first, size + (start - first), MADV_POPULATE_WRITE) == 0 ||
           errno == EINVAL;
#else
    (void)block;
    (void)start;
    (void)size;
    return true;
#endif
}

std::uint8_t* resize_pages(std::uint8_t* block, std::size_t size, std::size_t new_size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__)
#if defined(MREMAP_MAYMOVE)
    void* const moved = ::mremap(block, size, new_size, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(moved);
#else
    std::uint8_t* const moved = allocate_pages(new_size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(size, new_size));
    release_pages(block, size);
    return moved;
#endif
#else
    (void)size;
    return static_cast<std::uint8_t*>(std::realloc(block, new_size == 0 ? 1 : new_size));
#endif
}

void release_pages(std::uint8_t* block, std::size_t size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__)
    ::munmap(block, size);
#else
    (void)size;
    std::free(block);
#endif
}

}  // namespace tintfold::platform
