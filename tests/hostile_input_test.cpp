// Hostile files and file system objects, run through the built executable: each must
// end in the tool's own message with exit status 0 and nothing on standard error,
// leave no output behind unless the conversion succeeded, leave an existing output
// alone when it fails before writing, and use memory in proportion to what the file
// really holds, not to what its header announces.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/bmp_fixture.h"
#include "support/refusals.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

const std::string opening = opening_lines();
const std::string not_bitmap = "This file does not look like a bitmap image...\n";
const std::string aborted = "Aborted conversion!\n";
const std::string zero_or_negative = "Zero or negative resolution...\n";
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

// Each file of the shared table: exactly its messages, no output left behind, and an
// output left by an earlier run untouched.
TEST(HostileInput, EveryRefusedFileGivesItsMessagesWithinBoundedMemory) {
    temp_dir dir;
    const std::vector<std::uint8_t> earlier_output{'k', 'e', 'e', 'p'};
    for (const auto& c : refusals()) {
        const std::string input = c.name + ".bmp", output = c.name + "_8.bmp";
        write_file(dir / input, c.file);
        const tool_run run = run_tintfold_exe(dir.path(), {input}, bounded_memory);
        expect_orderly(run, c.name);
        EXPECT_EQ(run.out, opening + "In: " + input + "\n" + c.lines) << c.name;
        EXPECT_FALSE(fs::exists(dir / output)) << c.name;
        write_file(dir / output, earlier_output);
        expect_orderly(run_tintfold_exe(dir.path(), {input}, bounded_memory), c.name);
        EXPECT_EQ(read_file(dir / output), earlier_output) << c.name;
    }
}

TEST(HostileInput, AnOffsetInsideTheHeadersReadsTheBlockRightBehindThem) {
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    write_file(dir / "offset_0.bmp", with_u32(cat_bmp(), 10, 0));
    expect_orderly(run_tintfold_exe(dir.path(), {"cat.bmp"}), "cat.bmp");
    const tool_run run = run_tintfold_exe(dir.path(), {"offset_0.bmp"}, bounded_memory);
    expect_orderly(run, "offset_0.bmp");
    EXPECT_EQ(mask_elapsed(run.out), opening + "In: offset_0.bmp\n" + cat_converted("offset_0_8.bmp"));
    EXPECT_EQ(read_file(dir / "offset_0_8.bmp"), read_file(dir / "cat_8.bmp"));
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
