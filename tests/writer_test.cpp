#include <gtest/gtest.h>

#include <chrono>

#include "bitmap/byte_source.h"
#include "bitmap/write_bitmap8.h"
#include "common/platform/files.h"
#include "support/bmp_fixture.h"
#include "tintfold/convert.h"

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
        {"a\xe6\x97\xa5\xe6\x9c\xac", "a\xe6\x97\xa5\xe6\x9c\xac_8.bmp"},  // a日本
        {"a\xc3\xa9\xe6\x9c\xac", "a\xc3\xa9\xe6\x9c\xac_8.bmp"},          // aé本
        {"d\xc3\xa9j\xc3\xa0", "d\xc3\xa9j\xc3\xa0_8.bmp"},    // déjà, as the manual page has it
        {"x\xf0\x9f\x98\x80yz", "x\xf0\x9f\x98\x80yz_8.bmp"},  // x😀yz
        {"photos/\xc3\xa9\xe6\x97\xa5", "photos/\xc3\xa9\xe6\x97\xa5_8.bmp"},  // é日
        // A cut between characters, or in bytes that are no UTF-8, goes as ever.
        {"\xe6\x97\xa5.bmp", "\xe6\x97\xa5_8.bmp"},       // 日.bmp
        {"ab\xe6\x97\xa5x", "ab_8.bmp"},                  // ab日x
        {"x\xc3\xa9\xc3\xa9", "x_8.bmp"},                 // xéé
        {"a\xa9\xa9-xy", "a\xa9_8.bmp"},                  // stray continuation bytes
        {"a\x80\x80\x80\x80xyz", "a\x80\x80\x80_8.bmp"},  // no lead byte within reach of the cut
        {"\x80\x80xyz", "\x80_8.bmp"},                    // nor before it at all
        {"caf\xe9.bmp", "caf\xe9_8.bmp"},                 // Latin-1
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
    palette one;
    one.slots[0] = palette_colour{.blue = 1, .green = 2, .red = 3};
    one.count = 1;
    auto head = bitmap8_head(bitmap_geometry{1, 1}, one);
    ASSERT_EQ(head.size(), 58u);
    EXPECT_EQ(u32_at(head, 2), 62u);   // 58 + one row of 1 index and 3 padding bytes
    EXPECT_EQ(u32_at(head, 10), 58u);  // pixel offset
    EXPECT_EQ(u32_at(head, 46), 1u);   // colours used
    EXPECT_EQ(std::vector<std::uint8_t>(head.begin() + 54, head.end()),
              (std::vector<std::uint8_t>{1, 2, 3, 0}));

    palette full;
    full.count = 256;
    head = bitmap8_head(bitmap_geometry{16, 16}, full);
    EXPECT_EQ(head.size(), 1078u);
    EXPECT_EQ(u32_at(head, 2), 1334u);
    EXPECT_EQ(u32_at(head, 10), 1078u);
    EXPECT_EQ(u32_at(head, 46), 256u);
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

TEST(StrictReaders, EveryOutputHasTheLayoutTheyRelyOn) {
    // Small readers (games, boot loaders, display firmware) accept one layout and
    // nothing else; each property the manual page promises is checked by name, on
    // odd and even widths, one colour to 256 and more than 256.
    const struct {
        int width, height;
        std::size_t colours;  // 0 for every pixel drawn at random
    } images[] = {{1, 1, 1}, {1, 4, 3}, {2, 3, 2},     {3, 5, 7},  {4, 2, 8},  {5, 3, 200},
                  {6, 6, 0}, {7, 9, 0}, {16, 16, 256}, {17, 7, 0}, {33, 12, 0}};
    for (const auto& image : images) {
        const auto input = testing::make_bmp24(
            image.width, image.height,
            testing::random_pixels(static_cast<std::size_t>(image.width * image.height), 99, image.colours));
        memory_source source(input);
        memory_sink sink;
        std::string lines;
        console out = console::into(lines);
        ASSERT_EQ(convert("in.bmp", source, sink, out, std::chrono::steady_clock::now()).outcome,
                  run_outcome::converted);
        const std::vector<std::uint8_t>& f = sink.bytes();
        const std::string what = std::to_string(image.width) + " x " + std::to_string(image.height);
        ASSERT_GE(f.size(), 54u) << what;
        const std::uint32_t count = u32_at(f, 46);
        const std::size_t stride = static_cast<std::size_t>(image.width + 3) / 4 * 4;
        EXPECT_EQ(std::string(f.begin(), f.begin() + 2), "BM") << what;
        EXPECT_EQ(u32_at(f, 2), f.size()) << what << ": file size field";
        EXPECT_EQ(u16_at(f, 6), 0) << what << ": reserved bytes";
        EXPECT_EQ(u16_at(f, 8), 0) << what << ": reserved bytes";
        EXPECT_EQ(u32_at(f, 14), 40u) << what << ": a 40-byte info header";
        EXPECT_EQ(u32_at(f, 18), static_cast<std::uint32_t>(image.width)) << what;
        EXPECT_EQ(u32_at(f, 22), static_cast<std::uint32_t>(image.height)) << what << ": positive, bottom-up";
        EXPECT_EQ(u16_at(f, 26), 1) << what << ": one plane";
        EXPECT_EQ(u16_at(f, 28), 8) << what << ": 8 bits per pixel";
        EXPECT_EQ(u32_at(f, 30), 0u) << what << ": no compression";
        EXPECT_TRUE(count >= 1 && count <= 256) << what << ": the palette count field is " << count;
        EXPECT_EQ(u32_at(f, 50), 0u) << what << ": every colour important";
        EXPECT_EQ(u32_at(f, 10), 54 + 4 * count) << what << ": the pixels right behind the palette";
        EXPECT_EQ(f.size(), 54 + 4 * count + stride * static_cast<std::size_t>(image.height))
            << what << ": rows padded to 4 bytes";
        for (std::uint32_t entry = 0; entry < count; ++entry) {
            EXPECT_EQ(f[54 + 4 * entry + 3], 0) << what << ": reserved byte of palette entry " << entry;
        }
        // Row by row, bottom first: input row 0 is output row 0, its padding zero, and
        // every index names an entry of the palette.
        for (int y = 0; y < image.height; ++y) {
            const std::size_t row = 54 + 4 * count + stride * static_cast<std::size_t>(y);
            for (std::size_t x = 0; x < stride; ++x) {
                if (x < static_cast<std::size_t>(image.width)) {
                    EXPECT_LT(f[row + x], count) << what << " row " << y;
                } else {
                    EXPECT_EQ(f[row + x], 0) << what << ": padding of row " << y;
                }
            }
        }
        if (image.colours != 0) {
            // Lossless: the bottom row's first pixel, first in the file, is slot 0.
            EXPECT_EQ(f[54 + 4 * count], 0) << what << ": rows not stored bottom-up";
        }
    }
}

}  // namespace
}  // namespace tintfold
