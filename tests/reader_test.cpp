#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bitmap/read_bitmap24.h"
#include "support/bmp_fixture.h"
#include "support/refusals.h"

namespace tintfold {
namespace {

using testing::make_bmp24;
using testing::triple;

struct read_outcome {
    stage_outcome outcome;
    std::string lines;
    bitmap_geometry geometry;
    std::vector<std::uint8_t> block;
};

read_outcome read_from(byte_source& source) {
    read_outcome result{};
    console out = console::into(result.lines);
    pixel_values pixels;
    result.outcome = read_bitmap24(source, "in.bmp", out, result.geometry, pixels);
    if (result.outcome == stage_outcome::continue_run)
        result.block.assign(pixels.data(), pixels.data() + pixels.size());
    return result;
}

read_outcome read_bytes(const std::vector<std::uint8_t>& file) {
    memory_source source(file);
    return read_from(source);
}

// A source that, like a pipe, cannot tell its length and hands out a few bytes at a time.
class trickle_source final : public byte_source {
  public:
    explicit trickle_source(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(std::span<std::uint8_t> into) override {
        std::size_t got = 0;
        while (got < into.size() && at_ < bytes_.size()) {
            const std::size_t n = std::min({into.size() - got, bytes_.size() - at_, std::size_t{7}});
            std::memcpy(into.data() + got, bytes_.data() + at_, n);
            got += n;
            at_ += n;
        }
        return got;
    }
    std::uint64_t skip(std::uint64_t count) override {
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - at_);
        at_ += n;
        return n;
    }
    std::optional<std::uint64_t> remaining() const override { return std::nullopt; }
    platform::os_error last_error() const override { return {}; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::vector<std::uint8_t> with_field(std::vector<std::uint8_t> file, std::size_t at,
                                     std::vector<std::uint8_t> bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

// Each file of the shared table, read whole and through a source that cannot tell its
// length: the header's own fields and a pixel block that is missing or short.
TEST(ReadBitmap24, RefusesEveryFileOfTheTableWithItsMessages) {
    for (const auto& c : testing::refusals()) {
        const auto result = read_bytes(c.file);
        EXPECT_EQ(result.outcome, stage_outcome::end_run) << c.name;
        EXPECT_EQ(result.lines, c.lines) << c.name;
        trickle_source trickle(c.file);
        const auto trickled = read_from(trickle);
        EXPECT_EQ(trickled.outcome, stage_outcome::end_run)
            << c.name << " through a source of unknown length";
        EXPECT_EQ(trickled.lines, c.lines) << c.name << " through a source of unknown length";
    }
}

TEST(ReadBitmap24, LoadsTheBlockWithItsPaddingFromWhereTheOffsetPoints) {
    const std::vector<triple> pixels{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    const std::vector<std::uint8_t> block{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    for (const std::uint32_t gap : {0u, 68u, 84u}) {  // 40-, 108- and 124-byte info headers
        const auto file = make_bmp24(1, 4, pixels, gap);
        const auto result = read_bytes(file);
        ASSERT_EQ(result.outcome, stage_outcome::continue_run) << gap;
        EXPECT_EQ(result.lines, "Resolution: 1 x 4 x 24\nPadding: 1\n");
        EXPECT_EQ(result.block, block) << gap;
        EXPECT_EQ(result.geometry.width, 1u);
        EXPECT_EQ(result.geometry.height, 4u);
        EXPECT_EQ(result.geometry.row_padding_in, 1u);
        trickle_source trickle(file);
        EXPECT_EQ(read_from(trickle).block, block) << gap;
    }
}

TEST(ReadBitmap24, AcceptsOddButReadableHeaders) {
    const auto pixels = testing::random_pixels(8, 2);
    auto result = read_bytes(make_bmp24(4, 2, pixels));
    EXPECT_EQ(result.outcome, stage_outcome::continue_run);
    EXPECT_EQ(result.lines, "Resolution: 4 x 2 x 24\n");  // 3 x 4 bytes per row: no padding line
    // An offset below 54 cannot point into the headers; the block starts right behind them.
    result = read_bytes(with_field(make_bmp24(4, 2, pixels), 10, {0, 0, 0, 0}));
    EXPECT_EQ(result.outcome, stage_outcome::continue_run);
    EXPECT_EQ(result.block.front(), pixels[0][0]);
    // Bytes after the block are never looked at.
    auto longer = make_bmp24(4, 2, pixels);
    longer.insert(longer.end(), 100, 0xEE);
    EXPECT_EQ(read_bytes(longer).block.size(), 24u);
}

}  // namespace
}  // namespace tintfold
