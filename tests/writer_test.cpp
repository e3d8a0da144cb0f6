#include <gtest/gtest.h>

#include "bitmap/write_bitmap8.h"
#include "common/platform.h"

namespace tintfold {
namespace {

TEST(OutputName, ReplacesTheLastFourBytesOfTheLastComponentOnly) {
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        {"photo.bmp", "photo_8.bmp"},
        {"photo.jpeg", "photo._8.bmp"},
        {"picture", "pic_8.bmp"},
        {"abcd", "_8.bmp"},
        {"photos/cat.bmp", "photos/cat_8.bmp"},
        {"photos/img1", "photos/_8.bmp"},
        {"abc", "abc_8.bmp"},
        {"", "_8.bmp"},
        // A last component shorter than four bytes: the cut would reach into the folder.
        {"photos/ab", "photos/ab_8.bmp"},
        {"a/b/c", "a/b/c_8.bmp"},
        {"/x", "/x_8.bmp"},
        {"photos/", "photos/_8.bmp"},
        {"dir.bmp/abc", "dir.bmp/abc_8.bmp"},
        // A cut inside a UTF-8 character would leave half of it: the whole name stays.
        {"a\xe6\x97\xa5\xe6\x9c\xac", "a\xe6\x97\xa5\xe6\x9c\xac_8.bmp"},      // a日本
        {"a\xc3\xa9\xe6\x9c\xac", "a\xc3\xa9\xe6\x9c\xac_8.bmp"},              // aé本
        {"x\xf0\x9f\x98\x80yz", "x\xf0\x9f\x98\x80yz_8.bmp"},                  // x😀yz
        {"photos/\xc3\xa9\xe6\x97\xa5", "photos/\xc3\xa9\xe6\x97\xa5_8.bmp"},  // é日
        // A cut between characters, or in bytes that are no UTF-8, goes as ever.
        {"\xe6\x97\xa5.bmp", "\xe6\x97\xa5_8.bmp"},  // 日.bmp
        {"ab\xe6\x97\xa5x", "ab_8.bmp"},             // ab日x
        {"x\xc3\xa9\xc3\xa9", "x_8.bmp"},            // xéé
        {"a\xa9\xa9-xy", "a\xa9_8.bmp"},             // stray continuation bytes
        {"caf\xe9.bmp", "caf\xe9_8.bmp"},            // Latin-1
    };
    for (const auto& c : cases) EXPECT_EQ(output_name(c.input), c.output) << c.input;
    for (const char separator : platform::path_separators()) {
        const std::string folder = std::string("photos") + separator;
        EXPECT_EQ(output_name(folder + "ab"), folder + "ab_8.bmp") << separator;
        EXPECT_EQ(output_name(folder + "cat.bmp"), folder + "cat_8.bmp") << separator;
    }
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

TEST(Bitmap8Head, AnnouncesTheRealSizesAndPaletteCount) {
    palette_table one;
    one.slots[0] = my_pal{1, 2, 3, true};
    one.count = 1;
    auto head = bitmap8_head(bitmap_geometry{1, 1, 24, 1}, one);
    ASSERT_EQ(head.size(), 58u);
    EXPECT_EQ(u32_at(head, 2), 62u);   // 58 + one row of 1 index and 3 padding bytes
    EXPECT_EQ(u32_at(head, 10), 58u);  // pixel offset
    EXPECT_EQ(u32_at(head, 46), 1u);   // colours used
    EXPECT_EQ(std::vector<std::uint8_t>(head.begin() + 54, head.end()),
              (std::vector<std::uint8_t>{1, 2, 3, 0}));

    palette_table full;
    full.count = 256;
    head = bitmap8_head(bitmap_geometry{16, 16, 24, 0}, full);
    EXPECT_EQ(head.size(), 1078u);
    EXPECT_EQ(u32_at(head, 2), 1334u);
    EXPECT_EQ(u32_at(head, 10), 1078u);
    EXPECT_EQ(u32_at(head, 46), 256u);
}

}  // namespace
}  // namespace tintfold
