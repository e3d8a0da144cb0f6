#pragma once

// Memory for an image-sized block, as whole pages from the system. pages_posix.cpp and
// pages_windows.cpp implement it.

#include <cstddef>
#include <cstdint>

namespace tintfold::platform {

// Whole pages, in large steps (huge pages) where the system offers them. Not
// zero-filled, nullptr on failure.
std::uint8_t* allocate_pages(std::size_t size);
// The same, zero-filled; where fresh pages come so from the system, without a write.
std::uint8_t* allocate_zeroed_pages(std::size_t size);
// Makes `size` bytes of such a block, from `start` on, ready in one call rather than
// a fault per page; false when the system has no memory for them.
bool prepare_pages(std::uint8_t* block, std::size_t start, std::size_t size);
// Moves or grows `block` of `size` bytes to `new_size`, keeping its contents; nullptr,
// and `block` as it was, on failure.
std::uint8_t* resize_pages(std::uint8_t* block, std::size_t size, std::size_t new_size);
void release_pages(std::uint8_t* block, std::size_t size);

}  // namespace tintfold::platform
