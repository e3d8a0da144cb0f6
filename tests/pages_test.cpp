#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "common/byte_block.h"

namespace tintfold {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>(i * 131 % 251); }

bool holds_pattern(const byte_block& block, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (block.data()[i] != pattern(i)) return false;
    return true;
}

// The bytes mapped for a block: whole pages, and from 2 MiB on whole huge pages.
struct held_range {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

held_range range_of(const byte_block& block) {
    const std::size_t step = block.size() < 2 * mib ? 4096 : 2 * mib;
    const auto start = reinterpret_cast<std::uintptr_t>(block.data());
    return {start, start + (block.size() + step - 1) / step * step};
}

#if defined(__linux__)
// Whether the system still maps any byte of `range` into the process (an emulator
// such as qemu-user shows the program's own mappings there too).
bool still_mapped(const held_range& range) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t dash = line.find('-');
        const std::uintptr_t from = std::stoull(line.substr(0, dash), nullptr, 16);
        const std::uintptr_t to = std::stoull(line.substr(dash + 1), nullptr, 16);
        if (from < range.end && range.start < to) return true;
    }
    return false;
}
#endif

// An image-sized block is mapped from the system in whole pages, from 2 MiB on in whole
// huge pages on a huge page's boundary; the sizes lie on either side of those steps. A
// pipe's block grows as its bytes arrive.
TEST(PagedBlocks, KeepTheirBytesAsTheyGrowAndGiveEveryPageBack) {
    for (const std::size_t size : {mib, 2 * mib - 1, 2 * mib, 2 * mib + 1, 5 * mib + 3}) {
        SCOPED_TRACE(size);
        held_range zeroed_range, grown_range;
        {
            const byte_block zeroed = byte_block::allocate_zeroed(size);
            ASSERT_TRUE(zeroed);
            EXPECT_TRUE(
                std::all_of(zeroed.data(), zeroed.data() + size, [](std::uint8_t b) { return b == 0; }));
            zeroed_range = range_of(zeroed);

            byte_block block = byte_block::allocate(size);
            ASSERT_TRUE(block);
            ASSERT_TRUE(block.make_ready(0, size));
            for (std::size_t i = 0; i < size; ++i) block.data()[i] = pattern(i);
            const std::size_t grown = size + 3 * mib + 5;
            ASSERT_TRUE(block.resize(grown));
            ASSERT_TRUE(block.make_ready(size, grown - size));
            for (std::size_t i = size; i < grown; ++i) block.data()[i] = pattern(i);
            EXPECT_TRUE(holds_pattern(block, grown));
            grown_range = range_of(block);
        }
#if defined(__linux__)
        EXPECT_FALSE(still_mapped(zeroed_range));
        EXPECT_FALSE(still_mapped(grown_range));
#endif
    }
}

}  // namespace
}  // namespace tintfold
