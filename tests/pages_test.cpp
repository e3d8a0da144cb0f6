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

#if defined(__linux__)
// The process's address space in KiB, as the system counts it.
long mapped_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
    return -1;
}
#endif

// An image-sized block is mapped from the system in whole pages, from 2 MiB on in whole
// huge pages on a huge page's boundary; the sizes lie on either side of those steps. A
// pipe's block grows as its bytes arrive.
TEST(PagedBlocks, KeepTheirBytesAsTheyGrowAndGiveEveryPageBack) {
#if defined(__linux__)
    const long before = mapped_kib();
#endif
    for (const std::size_t size : {mib, 2 * mib - 1, 2 * mib, 2 * mib + 1, 5 * mib + 3}) {
        SCOPED_TRACE(size);
        const byte_block zeroed = byte_block::allocate_zeroed(size);
        ASSERT_TRUE(zeroed);
        EXPECT_TRUE(std::all_of(zeroed.data(), zeroed.data() + size, [](std::uint8_t b) { return b == 0; }));

        byte_block block = byte_block::allocate(size);
        ASSERT_TRUE(block);
        ASSERT_TRUE(block.make_ready(0, size));
        for (std::size_t i = 0; i < size; ++i) block.data()[i] = pattern(i);
        const std::size_t grown = size + 3 * mib + 5;
        ASSERT_TRUE(block.resize(grown));
        ASSERT_TRUE(block.make_ready(size, grown - size));
        for (std::size_t i = size; i < grown; ++i) block.data()[i] = pattern(i);
        EXPECT_TRUE(holds_pattern(block, grown));
    }
#if defined(__linux__)
    EXPECT_EQ(mapped_kib(), before);
#endif
}

}  // namespace
}  // namespace tintfold
