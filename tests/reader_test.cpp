#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "bitmap/image_sink.h"
#include "bitmap/read_bitmap24.h"
#include "support/bmp_fixture.h"
#include "support/refusals.h"
#include "tintfold/convert.h"

namespace tintfold {
namespace {

using testing::make_bmp24;
using testing::triple;

// What both reading steps gave. The block stays empty unless both succeed, so comparing it with
// expected bytes also catches a failed read.
struct read_outcome {
    read_failure failure = read_failure::none;
    header_refusals refusals;
    bitmap_geometry geometry;
    std::vector<std::uint8_t> block;
};

// Reads the headers, then the pixels, from one source whose position carries over between the two
// calls. The failure returned is that of the last step reached. Refusals and geometry are copied
// before the early return, so a refused file still shows why it was refused.
read_outcome read_from(byte_source& source) {
    read_outcome result{};
    const bitmap_headers headers = read_bitmap24_headers(source);
    result.failure = headers.failure;
    result.refusals = headers.refusals;
    result.geometry = headers.geometry;
    if (headers.failure != read_failure::none) return result;
    const pixel_load load = load_bitmap24_pixels(source, headers);
    result.failure = load.failure;
    if (load.failure == read_failure::none)
        result.block.assign(load.pixels.data(), load.pixels.data() + load.pixels.size());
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
    // Joins pieces of at most seven bytes until the request is filled or the bytes run out, so a
    // short count means the end was reached. A request for 54 bytes from a longer source takes
    // seven copies of 7 and one of 5.
    std::size_t read(std::span<std::uint8_t> into) override {
        std::size_t got = 0;
        while (got < into.size() && at_ < bytes_.size()) {
            // std::min over a braced list needs one common type, hence the explicit std::size_t
            // around the 7.
            const std::size_t n = std::min({into.size() - got, bytes_.size() - at_, std::size_t{7}});
            std::memcpy(into.data() + got, bytes_.data() + at_, n);
            got += n;
            at_ += n;
        }
        return got;
    }
    // Stops at the end instead of passing it and returns the bytes really skipped; a result below
    // `count` is how a caller learns that an offset points beyond the data.
    std::uint64_t skip(std::uint64_t count) override {
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - at_);
        at_ += n;
        return n;
    }
    // No value means the length is unknown, so a caller must find a short file by reading or
    // skipping.
    std::optional<std::uint64_t> remaining() const override { return std::nullopt; }
    platform::os_error last_error() const override { return {}; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// A file's block loaded from memory, or through a pipe, with the census counting it;
// the pixels are kept with the census, whose colours may be those pixels.
struct counted_load {
    pixel_load load;
    census counted;
};

counted_load load_counted(const std::vector<std::uint8_t>& file, bool pipe) {
    memory_source whole(file);
    trickle_source trickle(file);
    byte_source& source = pipe ? static_cast<byte_source&>(trickle) : whole;
    const bitmap_headers headers = read_bitmap24_headers(source);
    colour_census counting(headers.geometry);
    counted_load result;
    result.load = load_bitmap24_pixels(source, headers, &counting);
    if (result.load.failure == read_failure::none) result.counted = counting.finish();
    return result;
}

// Overwrites bytes at a fixed position in a copy, leaving the caller's file as it was. A field
// reaching past the end grows the file, with zeros filling any gap: 46 bytes put at 54 into a
// 54-byte file make 100.
std::vector<std::uint8_t> with_field(std::vector<std::uint8_t> file, std::size_t at,
                                     std::vector<std::uint8_t> bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

// The reasons a report's failure lines give, in their order, read from the words.
std::vector<failure_reason> reasons_said(const std::string& report) {
    const std::pair<std::string_view, failure_reason> words[] = {
        {"This file does not look like a bitmap image...", failure_reason::not_a_bitmap},
        {"Zero or negative resolution...", failure_reason::zero_size},
        {"Resolution too large...", failure_reason::too_large},
        {"Images should be 24bit colour.", failure_reason::not_24_bit},
        {"Images should be uncompressed.", failure_reason::compressed},
        {"Error loading image EOF", failure_reason::no_pixels},
        {"Error loading image unexpected EOF", failure_reason::cut_short},
        {"Error loading image out of memory", failure_reason::out_of_memory},
    };
    std::vector<failure_reason> said;
    std::size_t at = 0;
    for (std::size_t end; (end = report.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string_view line(report.data() + at, end - at);
        for (const auto& [text, reason] : words) {
            if (line == text) said.push_back(reason);
        }
    }
    return said;
}

// Each file of the shared table, read whole and through a source that cannot tell its
// length, gives exactly the table's lines once the run has reported them, and the
// same reasons as facts.
TEST(ReadBitmap24, RefusesEveryFileOfTheTableWithItsMessages) {
    const auto lines_of = [](byte_source& source) {
        std::string printed;
        console out = console::into(printed);
        memory_sink sink;
        const conversion_facts facts = convert("x.bmp", source, sink, out, std::chrono::steady_clock::now());
        EXPECT_NE(facts.outcome, run_outcome::converted);
        // The facts the page shows say what the lines say.
        EXPECT_EQ(std::vector(facts.reasons.begin(), facts.reasons.begin() + facts.reason_count),
                  reasons_said(printed))
            << printed;
        EXPECT_TRUE(sink.name().empty());
        return printed;
    };
    for (const auto& c : testing::refusals()) {
        memory_source whole(c.file);
        EXPECT_EQ(lines_of(whole), "In: x.bmp\n" + c.lines) << c.name;
        trickle_source trickle(c.file);
        EXPECT_EQ(lines_of(trickle), "In: x.bmp\n" + c.lines)
            << c.name << " through a source of unknown length";
    }
}

// Builds 54 bytes, a 14-byte file header and a 40-byte info header, with no pixel data. Width goes
// to offset 18 and height to 22, low byte first: 70000 is 0x11170 and becomes 70 11 01 00, while
// -2 becomes FE FF FF FF.
std::vector<std::uint8_t> header_only(int width, int height) {
    auto file = make_bmp24(1, 1, {triple{}});
    file.resize(54);
    file = with_field(file, 18,
                      {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                       static_cast<std::uint8_t>(width >> 16), static_cast<std::uint8_t>(width >> 24)});
    return with_field(file, 22,
                      {static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
                       static_cast<std::uint8_t>(height >> 16), static_cast<std::uint8_t>(height >> 24)});
}

TEST(ReadBitmap24, RefusesHeadersSayingEverythingWrongWithThem) {
    const auto ten_by_ten = make_bmp24(10, 10, std::vector<triple>(100));
    const header_refusals not_positive{.resolution_not_positive = true};
    const header_refusals too_large{.resolution_too_large = true};
    const header_refusals not_24_bit{.not_24_bit = true};
    const header_refusals compressed{.compressed = true};
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        read_failure failure;
        header_refusals refusals;
    } cases[] = {
        {"empty", {}, read_failure::not_a_bitmap, {}},
        {"BA", {'B', 'A'}, read_failure::not_a_bitmap, {}},
        {"XM", with_field(ten_by_ten, 0, {'X', 'M'}), read_failure::not_a_bitmap, {}},
        {"only BM", {'B', 'M'}, read_failure::refused, {.resolution_not_positive = true, .not_24_bit = true}},
        {"32-bit", with_field(ten_by_ten, 28, {32, 0}), read_failure::refused, not_24_bit},
        {"8-bit", with_field(ten_by_ten, 28, {8, 0}), read_failure::refused, not_24_bit},
        {"zero width", header_only(0, 5), read_failure::refused, not_positive},
        {"height -65536, beyond the largest top-down image", header_only(4, -65536), read_failure::refused,
         not_positive},
        {"height -2^31, whose magnitude has no 32-bit value", header_only(4, std::numeric_limits<int>::min()),
         read_failure::refused, not_positive},
        {"width 65536", header_only(65536, 1), read_failure::refused, too_large},
        {"width 70000", header_only(70000, 1), read_failure::refused, too_large},
        {"height 0x7FFFFFFF", header_only(1, 0x7FFFFFFF), read_failure::refused, too_large},
        {"bits 280 (18 01), whose low byte alone would say 24", with_field(ten_by_ten, 28, {0x18, 0x01}),
         read_failure::refused, not_24_bit},
        {"run-length compressed", with_field(ten_by_ten, 30, {1, 0, 0, 0}), read_failure::refused,
         compressed},
        {"bit fields", with_field(ten_by_ten, 30, {3, 0, 0, 0}), read_failure::refused, compressed},
        {"compression in the top byte only", with_field(ten_by_ten, 30, {0, 0, 0, 1}), read_failure::refused,
         compressed},
        {"compressed, whatever the header size says", with_field(with_field(ten_by_ten, 14, {12}), 30, {1}),
         read_failure::refused, compressed},
        {"negative and too large, 32-bit, compressed",
         with_field(with_field(header_only(-1, 70000), 28, {32}), 30, {2}),
         read_failure::refused,
         {.resolution_not_positive = true,
          .resolution_too_large = true,
          .not_24_bit = true,
          .compressed = true}},
    };
    for (const auto& c : cases) {
        const auto result = read_bytes(c.file);
        EXPECT_EQ(result.failure, c.failure) << c.what;
        EXPECT_EQ(result.refusals, c.refusals) << c.what;
    }
}

// The result is eof when no byte of the block can be reached and unexpected_eof when it starts but
// ends early. A 3 x 4 image has rows of 9 bytes plus 3 of padding, so its block is 48 bytes and 24
// are half of it. The 65535 x 65535 header announces rows of 196608 bytes, 12884705280 in all,
// more than 32 bits can count, with only 46 bytes behind it.
TEST(ReadBitmap24, ReportsAMissingOrShortPixelBlock) {
    auto full = make_bmp24(3, 4, testing::random_pixels(12, 1));
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        read_failure failure;
    } cases[] = {
        {"nothing after the headers", std::vector<std::uint8_t>(full.begin(), full.begin() + 54),
         read_failure::eof},
        {"half the block", std::vector<std::uint8_t>(full.begin(), full.begin() + 54 + 24),
         read_failure::unexpected_eof},
        {"one byte short", std::vector<std::uint8_t>(full.begin(), full.end() - 1),
         read_failure::unexpected_eof},
        {"offset beyond the end", with_field(full, 10, {0, 0, 1, 0}), read_failure::eof},
        {"offset 0xFFFFFFFF", with_field(full, 10, {0xFF, 0xFF, 0xFF, 0xFF}), read_failure::eof},
        {"65535 x 65535 announced in 100 bytes",
         with_field(header_only(65535, 65535), 54, std::vector<std::uint8_t>(46)),
         read_failure::unexpected_eof},
    };
    for (const auto& c : cases) {
        const auto result = read_bytes(c.file);
        EXPECT_EQ(result.failure, c.failure) << c.what;
        trickle_source trickle(c.file);
        EXPECT_EQ(read_from(trickle).failure, c.failure) << c.what << " through a source of unknown length";
    }
}

// A source whose reads fail from byte `fail_at` on, as the page's file does once the
// browser can no longer read it: what arrived before stays, and nothing after.
class failing_source final : public byte_source {
  public:
    failing_source(std::vector<std::uint8_t> bytes, std::size_t fail_at)
        : bytes_(std::move(bytes)), fail_at_(fail_at) {}
    std::size_t read(std::span<std::uint8_t> into) override {
        const std::size_t n =
            std::min(into.size(), std::min(fail_at_, bytes_.size()) - std::min(at_, fail_at_));
        std::memcpy(into.data(), bytes_.data() + at_, n);
        at_ += n;
        if (n < into.size() && at_ == fail_at_) error_ = {platform::os_error::failure::other, "gone"};
        return n;
    }
    std::uint64_t skip(std::uint64_t count) override {
        std::vector<std::uint8_t> passed(static_cast<std::size_t>(count));
        return read(passed);
    }
    std::optional<std::uint64_t> remaining() const override { return bytes_.size() - at_; }
    platform::os_error last_error() const override { return error_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t fail_at_;
    std::size_t at_ = 0;
    platform::os_error error_;
};

// Wherever a read fails, in the headers (which a short file would fill with zeros), in
// the gap before the pixels or in the block, the run ends with the read's failure and
// saves nothing: the bytes after a failed read are no zeros and no end of the file.
TEST(ReadBitmap24, AFailedReadAnywhereEndsTheRunAsARead) {
    const auto file = make_bmp24(5, 4, testing::random_pixels(20, 2), 12);
    for (const std::size_t fail_at : {0, 1, 10, 14, 30, 53, 54, 60, 66, 67, 100, 120}) {
        failing_source source(file, fail_at);
        std::string lines;
        console out = console::into(lines);
        memory_sink sink;
        const conversion_facts facts = convert("in.bmp", source, sink, out, std::chrono::steady_clock::now());
        // The headers are 54 bytes, the gap 12, the block 64.
        EXPECT_EQ(lines.find("Resolution: 5 x 4 x 24\n") != std::string::npos, fail_at >= 54) << fail_at;
        EXPECT_TRUE(lines.ends_with("\nError loading image read in.bmp: gone\n")) << fail_at << ":\n"
                                                                                  << lines;
        EXPECT_EQ(facts.outcome, run_outcome::failed) << fail_at;
        EXPECT_TRUE(sink.bytes().empty()) << fail_at;
    }
}

TEST(ReadBitmap24, LoadsTheBlockWithItsPaddingFromWhereTheOffsetPoints) {
    const std::vector<triple> pixels{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    const std::vector<std::uint8_t> block{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    for (const std::uint32_t gap : {0u, 68u, 84u}) {  // 40-, 108- and 124-byte info headers
        const auto file = make_bmp24(1, 4, pixels, gap);
        const auto result = read_bytes(file);
        ASSERT_EQ(result.failure, read_failure::none) << gap;
        EXPECT_EQ(result.block, block) << gap;
        EXPECT_EQ(result.geometry.width, 1u);
        EXPECT_EQ(result.geometry.height, 4u);
        trickle_source trickle(file);
        EXPECT_EQ(read_from(trickle).block, block) << gap;
    }
}

TEST(ReadBitmap24, LetsTheBlockGoOnlyWhileTheCensusCanTellItAgain) {
    // Rows of 3000 bytes come 87 to a piece. The first 256 colours fill the rows before
    // `new_from`, and the row there brings new ones: the census can tell every row again
    // until then, so the block is let go when that is never, and kept whole otherwise,
    // the rows read over taken back from the census, from a file or a pipe alike. Odd
    // padding bytes come back as zeros; this image has none.
    const int width = 1000, height = 300;
    for (const std::uint32_t new_from : {0u, 1u, 86u, 87u, 200u, 299u, 300u}) {
        std::vector<triple> pixels(width * height);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const auto n = static_cast<std::uint32_t>(i / width < new_from ? i % 256 : i);
            pixels[i] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                         static_cast<std::uint8_t>(n >> 16)};
        }
        const auto file = make_bmp24(width, height, pixels);
        const std::vector<std::uint8_t> block(file.begin() + 54, file.end());
        const std::size_t new_pixels =
            (height - std::min<std::uint32_t>(new_from, height)) * std::size_t{width};
        for (const bool pipe : {false, true}) {
            const std::string what =
                "new colours from row " + std::to_string(new_from) + (pipe ? ", pipe" : "");
            const auto [load, counted] = load_counted(file, pipe);
            ASSERT_EQ(load.failure, read_failure::none) << what;
            EXPECT_EQ(counted.colours.size(), (new_from == 0 ? 0 : 256) + new_pixels) << what;
            if (new_from >= static_cast<std::uint32_t>(height)) {
                EXPECT_FALSE(load.pixels) << what;
                EXPECT_TRUE(counted.positions) << what;
            } else {
                ASSERT_TRUE(load.pixels) << what;
                EXPECT_TRUE(std::equal(block.begin(), block.end(), load.pixels.data(),
                                       load.pixels.data() + load.pixels.size()))
                    << what;
            }
        }
    }
}

TEST(ReadBitmap24, CountsAnImageOfOwnColoursFromItsPixelsWhereverOneRepeats) {
    // Every pixel a colour of its own but one, `repeat`, which takes pixel 5's colour:
    // the colours are the other pixels in order, whether the census borrows them from
    // the block (no padding, a file, its rows kept in place) or copies them (padding, a
    // pipe). 1365 rows of 64 pixels come to a piece; the repeat falls before the 257th
    // colour (nothing to borrow), after it, in a later piece, on a row's last pixel, on
    // the image's last, or nowhere.
    for (const int width : {64, 65}) {
        const int height = 3000;
        const std::size_t count = static_cast<std::size_t>(width) * height;
        for (const std::size_t repeat : {std::size_t{100}, std::size_t{300}, std::size_t{1365 * 64 + 10},
                                         std::size_t{100} * width - 1, count - 1, count}) {
            std::vector<triple> pixels(count);
            std::vector<std::uint8_t> expected;
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                const auto n = static_cast<std::uint32_t>(i == repeat ? 5 : i);
                pixels[i] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n >> 16)};
                if (i != repeat) expected.insert(expected.end(), pixels[i].begin(), pixels[i].end());
            }
            const auto bottom_up = make_bmp24(width, height, pixels);
            for (const bool top_down : {false, true}) {
                for (const bool pipe : {false, true}) {
                    const std::string what = std::to_string(width) + " wide, repeat at " +
                                             std::to_string(repeat) + (top_down ? ", top-down" : "") +
                                             (pipe ? ", pipe" : "");
                    const auto [load, counted] =
                        load_counted(top_down ? testing::top_down_twin(bottom_up) : bottom_up, pipe);
                    ASSERT_EQ(load.failure, read_failure::none) << what;
                    EXPECT_TRUE(std::ranges::equal(counted.colours.triples(), expected)) << what;
                }
            }
        }
    }
}

TEST(ReadBitmap24, ReportsABlockCutShortWhereverTheCensusStands) {
    // Cut within the last pieces: once read over the first, and once kept from the start.
    const auto few = make_bmp24(1000, 300, testing::random_pixels(300000, 4, 200));
    const auto many = make_bmp24(1000, 300, testing::random_pixels(300000, 4));
    for (const auto* file : {&few, &many}) {
        const std::vector<std::uint8_t> cut(file->begin(), file->end() - 3000 * 20);
        memory_source source(cut);
        const bitmap_headers headers = read_bitmap24_headers(source);
        colour_census counting(headers.geometry);
        EXPECT_EQ(load_bitmap24_pixels(source, headers, &counting).failure, read_failure::unexpected_eof);
    }
}

TEST(ReadBitmap24, ReadsATopDownBlockAsItsBottomUpTwinAndCountsItSo) {
    // 300 rows of 1000 or 1001 pixels (3000 bytes, or 3003 and a padding byte), 87 to a
    // piece; 200 colours, or more than 256: the block and the census come out as the
    // bottom-up twin's, from a file or a pipe alike.
    for (const int width : {1000, 1001}) {
        for (const std::size_t colours : {std::size_t{200}, std::size_t{0}}) {
            const auto bottom_up = make_bmp24(width, 300, testing::random_pixels(300 * width, 8, colours));
            const auto top_down = testing::top_down_twin(bottom_up);
            const read_outcome twin = read_bytes(bottom_up);
            const auto [twin_load, twin_census] = load_counted(bottom_up, false);
            ASSERT_EQ(twin_load.failure, read_failure::none);
            for (const bool pipe : {false, true}) {
                const std::string what = std::to_string(width) + " wide, " + std::to_string(colours) +
                                         " colours" + (pipe ? ", pipe" : "");
                memory_source whole(top_down);
                trickle_source trickle(top_down);
                byte_source& source = pipe ? static_cast<byte_source&>(trickle) : whole;
                const bitmap_headers headers = read_bitmap24_headers(source);
                ASSERT_EQ(headers.failure, read_failure::none) << what;
                EXPECT_TRUE(headers.top_down) << what;
                EXPECT_EQ(headers.geometry.height, 300u) << what;
                colour_census counting(headers.geometry);
                const pixel_load load = load_bitmap24_pixels(source, headers, &counting);
                ASSERT_EQ(load.failure, read_failure::none) << what;
                ASSERT_TRUE(load.pixels) << what;
                EXPECT_TRUE(std::equal(twin.block.begin(), twin.block.end(), load.pixels.data(),
                                       load.pixels.data() + load.pixels.size()))
                    << what;
                const census counted = counting.finish();
                EXPECT_TRUE(std::ranges::equal(counted.colours.triples(), twin_census.colours.triples()))
                    << what;
                ASSERT_EQ(static_cast<bool>(counted.positions), static_cast<bool>(twin_census.positions))
                    << what;
                if (counted.positions) {
                    EXPECT_TRUE(std::equal(counted.positions.data(),
                                           counted.positions.data() + counted.positions.size(),
                                           twin_census.positions.data()))
                        << what;
                }
            }
        }
    }
}

TEST(ReadBitmap24, AcceptsOddButReadableHeaders) {
    const auto pixels = testing::random_pixels(8, 2);
    auto result = read_bytes(make_bmp24(4, 2, pixels));
    EXPECT_EQ(result.failure, read_failure::none);
    // An offset below 54 cannot point into the headers; the block starts right behind them.
    result = read_bytes(with_field(make_bmp24(4, 2, pixels), 10, {0, 0, 0, 0}));
    EXPECT_EQ(result.failure, read_failure::none);
    EXPECT_EQ(result.block.front(), pixels[0][0]);
    // Bytes after the block are never looked at.
    auto longer = make_bmp24(4, 2, pixels);
    longer.insert(longer.end(), 100, 0xEE);
    EXPECT_EQ(read_bytes(longer).block.size(), 24u);
}

}  // namespace
}  // namespace tintfold
