#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/platform/pages.h"

namespace tintfold::platform {

#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__)
namespace {

// A huge page where the system has them (x86-64; aarch64 with 4 KiB pages), and a
// whole number of pages on every system.
constexpr std::size_t huge_page = std::size_t{2} << 20;

// What is mapped for a block of `size` bytes: from one huge page on, whole huge pages,
// so that the block's last bytes come in one fault too rather than in up to 511 faults
// of 4 KiB each (and as many again at its start, unless it starts on a huge page).
std::size_t mapped_length(std::size_t size) {
    return size < huge_page ? size : (size + (huge_page - 1)) / huge_page * huge_page;
}

}  // namespace
#endif

std::uint8_t* allocate_pages(std::size_t size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__)
    if (size > std::numeric_limits<std::size_t>::max() - 2 * huge_page) return nullptr;
    const std::size_t length = mapped_length(size);
    // The system places a mapping on a page, not on a huge page: one huge page more is
    // asked for, and what lies before and after the aligned block is given back.
    const std::size_t slack = length < huge_page ? 0 : huge_page;
    void* const mapped =
        ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* const start = static_cast<std::uint8_t*>(mapped);
    std::uint8_t* block = start;
    if (slack > 0) {
        const std::size_t before =
            (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
        block = start + before;
        if (before > 0) ::munmap(start, before);
        ::munmap(block + length, slack - before);
    }
#if defined(MADV_HUGEPAGE)
    // A fault then brings in 2 MiB rather than 4 KiB, where the system has huge pages
    // to give; a system without refuses the advice and the block works as it is.
    ::madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
#else
    return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
#endif
}

std::uint8_t* allocate_zeroed_pages(std::size_t size) {
#if defined(MAP_ANONYMOUS) && !defined(__EMSCRIPTEN__)
    // Fresh pages come zeroed.
    return allocate_pages(size);
#else
    return static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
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
    if (new_size > std::numeric_limits<std::size_t>::max() - 2 * huge_page) return nullptr;
    void* const moved = ::mremap(block, mapped_length(size), mapped_length(new_size), MREMAP_MAYMOVE);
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
    ::munmap(block, mapped_length(size));
#else
    (void)size;
    std::free(block);
#endif
}

}  // namespace tintfold::platform
