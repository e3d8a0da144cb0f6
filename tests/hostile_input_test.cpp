// Hostile files and file system objects, run through the built executable: each must
// end in the tool's own message with exit status 0 and nothing on standard error,
// leave no output behind unless the conversion succeeded, leave an existing output
// alone when it fails before writing, and use memory in proportion to what the file
// really holds, not to what its header announces.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

const std::string opening = opening_lines();
const std::string not_bitmap = "This file does not look like a bitmap image...\n";
const std::string aborted = "Aborted conversion!\n";
const std::string zero_or_negative = "Zero or negative resolution...\n";
const std::string too_large = "Resolution too large...\n";
const std::string not_24_bit = "Images should be 24bit colour.\n";
const std::string cat_head = "Resolution: 5 x 2 x 24\nPadding: 1\n";

std::string cat_converted(const std::string& output) {
    return cat_head + "Unique Colours: 3\nColours :  3\nPadding: 3\nSaving as  " + output +
           "\nFinished in <time>";
}

std::vector<std::uint8_t> with_u32(std::vector<std::uint8_t> file, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    return file;
}

std::vector<std::uint8_t> with_byte(std::vector<std::uint8_t> file, std::size_t at, std::uint8_t value) {
    file.at(at) = value;
    return file;
}

TEST(HostileInput, HeaderFieldsGiveTheirMessagesWithinBoundedMemory) {
    const auto cat = cat_bmp();
    const std::string unexpected_eof = "Error loading image unexpected EOF\n";
    const std::string eof = "Error loading image EOF\n";
    struct hostile_case {
        std::string name;
        std::vector<std::uint8_t> file;
        std::string lines;  // after the "In:" line; empty when the file converts like cat.bmp
    };
    std::vector<hostile_case> cases{
        {"huge_in_100_bytes", huge_header(46),
         "Resolution: 65535 x 65535 x 24\nPadding: 3\n" + unexpected_eof},
        {"offset_past_end", with_u32(cat, 10, 87), cat_head + eof},
        {"offset_inside_block", with_u32(cat, 10, 60), cat_head + unexpected_eof},
        {"offset_FFFFFFFF", with_u32(cat, 10, 0xFFFFFFFF), cat_head + eof},
        {"offset_0", with_u32(cat, 10, 0), ""},
        {"bits_0", with_byte(cat, 28, 0), not_24_bit + aborted},
        {"bits_8", with_byte(cat, 28, 8), not_24_bit + aborted},
        {"bits_32", with_byte(cat, 28, 32), not_24_bit + aborted},
        {"bits_0x118", with_byte(cat, 29, 1), not_24_bit + aborted},
        {"compressed", with_u32(cat, 30, 1), "Images should be uncompressed.\n" + aborted},
    };
    const struct {
        const char* label;
        std::uint32_t value;
        const std::string& message;
    } sides[] = {{"0", 0, zero_or_negative},
                 {"-1", 0xFFFFFFFF, zero_or_negative},
                 {"65536", 65536, too_large},
                 {"7FFFFFFF", 0x7FFFFFFF, too_large}};
    for (const auto& side : sides) {
        cases.push_back(
            {std::string("width_") + side.label, with_u32(cat, 18, side.value), side.message + aborted});
        cases.push_back(
            {std::string("height_") + side.label, with_u32(cat, 22, side.value), side.message + aborted});
    }

    temp_dir dir;
    write_file(dir / "cat.bmp", cat);
    expect_orderly(run_tintfold_exe(dir.path(), {"cat.bmp"}), "cat.bmp");
    const auto cat_output = read_file(dir / "cat_8.bmp");
    const std::vector<std::uint8_t> earlier_output{'k', 'e', 'e', 'p'};
    for (const auto& c : cases) {
        const std::string input = c.name + ".bmp", output = c.name + "_8.bmp";
        write_file(dir / input, c.file);
        const tool_run run = run_tintfold_exe(dir.path(), {input}, bounded_memory);
        expect_orderly(run, c.name);
        if (c.lines.empty()) {
            EXPECT_EQ(mask_elapsed(run.out), opening + "In: " + input + "\n" + cat_converted(output))
                << c.name;
            EXPECT_EQ(read_file(dir / output), cat_output) << c.name;
            continue;
        }
        EXPECT_EQ(run.out, opening + "In: " + input + "\n" + c.lines) << c.name;
        EXPECT_FALSE(fs::exists(dir / output)) << c.name;
        // The same failure must not touch an output left by an earlier run.
        write_file(dir / output, earlier_output);
        expect_orderly(run_tintfold_exe(dir.path(), {input}, bounded_memory), c.name);
        EXPECT_EQ(read_file(dir / output), earlier_output) << c.name;
    }
}

TEST(HostileInput, FileCutAtEveryLengthUpTo60Bytes) {
    // Where the cut falls decides which of cat.bmp's fields are still there; missing
    // bytes read as zero. Width 5 is byte 18, height 2 byte 22, bits 24 byte 28, and
    // the 32-byte pixel block starts at byte 54.
    const std::string both_missing = zero_or_negative + not_24_bit + aborted;
    const struct {
        std::size_t first, last;
        std::string lines;
    } ranges[] = {
        {0, 1, not_bitmap},                                           // no "BM"
        {2, 22, both_missing},                                        // width or height still 0
        {23, 28, not_24_bit + aborted},                               // bits still 0
        {29, 54, cat_head + "Error loading image EOF\n"},             // no pixel byte
        {55, 60, cat_head + "Error loading image unexpected EOF\n"},  // part of the block
    };
    const auto cat = cat_bmp();
    temp_dir dir;
    for (const auto& range : ranges) {
        for (std::size_t length = range.first; length <= range.last; ++length) {
            const std::string input = "cut" + std::to_string(length) + ".bmp";
            write_file(dir / input, std::vector<std::uint8_t>(cat.begin(), cat.begin() + length));
            const tool_run run = run_tintfold_exe(dir.path(), {input}, bounded_memory);
            expect_orderly(run, input);
            EXPECT_EQ(run.out, opening + "In: " + input + "\n" + range.lines) << input;
        }
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find("_8.bmp"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace tintfold::testing
