/*
 * Runs the tintfold program on small bitmaps and judges it from outside, by the text it prints and
 * the files it leaves. Each test makes its own temp_dir, writes inputs into it, runs the tool
 * there with names relative to that folder, and then passes the run to expect_orderly before or
 * alongside its own checks. Several tests run the tool more than once in one folder, so the order
 * of runs and reads matters: a later run can replace the output an earlier one left. Elapsed time
 * varies between runs, so mask_elapsed turns it into a fixed marker wherever the closing line is
 * compared.
 */
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/bmp_fixture.h"
#include "support/refusals.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

// Every run compared as a whole must begin with this text, even one that gets no file name or
// fails to open its input.
const std::string opening = opening_lines();

TEST(EndToEnd, ConvertsAndReportsEveryStep) {
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    const tool_run run = run_tintfold_exe(dir.path(), {"cat.bmp"});
    expect_orderly(run);
    // The two padding lines differ because they concern different rows: 5 pixels of 3 bytes make
    // 15 and need 1 byte to reach a multiple of four, while 5 one-byte indices need 3.
    EXPECT_EQ(mask_elapsed(run.out), opening +
                                         "In: cat.bmp\n"
                                         "Resolution: 5 x 2 x 24\n"
                                         "Padding: 1\n"
                                         "Unique Colours: 3\n"
                                         "Colours :  3\n"
                                         "Padding: 3\n"
                                         "Saving as  cat_8.bmp\n"
                                         "Finished in <time>");
    const auto output = read_file(dir / "cat_8.bmp");
    // 54 bytes of headers, 3 palette entries of 4 bytes, and 2 rows of 5 indices padded to 8: 82
    // bytes, the size later tests expect for the same picture.
    ASSERT_EQ(output.size(), 54u + 12 + 16);
    // Colours in order of first appearance: red, white, blue.
    EXPECT_EQ(std::vector<std::uint8_t>(output.begin() + 54, output.end()),
              (std::vector<std::uint8_t>{0, 0, 255, 0, 255, 255, 255, 0, 255, 0, 0, 0,  //
                                         0, 1, 1,   2, 0,   0,   0,   0, 2,   2, 0, 1, 1, 0, 0, 0}));
}

// The header fields follow from the counts: the pixels start at 54 + 3 * 4 = 66 (0x42), and two
// rows of 2 indices padded to 4 bring the file to 74 (0x4A).
TEST(EndToEnd, WritesTheTwoByTwoExampleByteForByte) {
    temp_dir dir;
    write_file(dir / "two.bmp", make_bmp24(2, 2, {{0, 0, 255}, {255, 255, 255}, {0, 0, 255}, {0, 0, 0}}));
    expect_orderly(run_tintfold_exe(dir.path(), {"two.bmp"}));
    const std::vector<std::uint8_t> expected{
        0x42, 0x4D, 0x4A, 0, 0,    0,    0,    0, 0, 0, 0x42, 0, 0, 0,        // file header
        0x28, 0,    0,    0, 2,    0,    0,    0, 2, 0, 0,    0, 1, 0, 8, 0,  // info header
        0,    0,    0,    0, 0,    0,    0,    0, 0, 0, 0,    0, 0, 0, 0, 0,
        3,    0,    0,    0, 0,    0,    0,    0,                 // colours used 3
        0,    0,    0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,    0,  // palette
        0,    1,    0,    0, 0,    2,    0,    0};                // index rows
    EXPECT_EQ(read_file(dir / "two_8.bmp"), expected);
}

TEST(EndToEnd, IsDeterministicAndReadsLargerInfoHeaders) {
    // Over 256 colours, so the palette depends on the walk order.
    const int width = 37, height = 23;
    const auto pixels = random_pixels(width * height, 7);
    temp_dir dir;
    write_file(dir / "plain.bmp", make_bmp24(width, height, pixels));
    // The extra 84 bytes lie between the usual 40-byte info header and the pixels, so a reader
    // that assumed pixels at offset 54 would take header bytes for colours. Equal output also
    // shows that the larger header is not carried over.
    write_file(dir / "v5hd.bmp", make_bmp24(width, height, pixels, 84));  // 124-byte info header
    write_file(dir / "v4hd.bmp", make_bmp24(width, height, pixels, 68));  // 108-byte info header
    expect_orderly(run_tintfold_exe(dir.path(), {"plain.bmp"}));
    // Read before the next run, which writes to the same name; otherwise the comparison would set
    // the second output against itself.
    const auto first = read_file(dir / "plain_8.bmp");
    expect_orderly(run_tintfold_exe(dir.path(), {"plain.bmp"}));
    EXPECT_EQ(read_file(dir / "plain_8.bmp"), first);
    expect_orderly(run_tintfold_exe(dir.path(), {"v5hd.bmp"}));
    EXPECT_EQ(read_file(dir / "v5hd_8.bmp"), first);
    expect_orderly(run_tintfold_exe(dir.path(), {"v4hd.bmp"}));
    EXPECT_EQ(read_file(dir / "v4hd_8.bmp"), first);
}

TEST(EndToEnd, EndsEveryFailureBeforeWritingInOrder) {
    temp_dir dir;
    // Files of the shared table of refusals, under names of their own here.
    const struct {
        const char* file;
        // The key into the shared table, which supplies both the file's bytes and the lines the
        // tool must print for them.
        const char* refusal;
    } files[] = {{"empty.bmp", "empty"},
                 {"bm.bmp", "bm_only"},
                 {"deep.bmp", "bits_32"},
                 {"headers.bmp", "headers_only"},
                 {"half.bmp", "half_block"}};
    for (const auto& f : files) write_file(dir / f.file, refusal_named(f.refusal).file);
    // A file that opens is announced with its "In:" line before it is refused; the cases that fail
    // to open expect no such line.
    const auto refused = [](const char* file, const char* refusal) {
        return "In: " + std::string(file) + "\n" + refusal_named(refusal).lines;
    };
    // No argument at all brings the usage text, whereas a lone option or an empty argument counts
    // as a name that cannot be opened.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{}, "Converts 24bit bitmap to a palette optimised 8bit bitmap.\nUsage: tintfold myfile.bmp\n"},
        {{"-v"}, "There was a problem opening the file!\n"},
        {{""}, "There was a problem opening the file!\n"},
        {{"missing.bmp"}, "There was a problem opening the file!\n"},
        {{"empty.bmp"}, refused("empty.bmp", "empty")},
        {{"bm.bmp"}, refused("bm.bmp", "bm_only")},
        {{"deep.bmp"}, refused("deep.bmp", "bits_32")},
        {{"headers.bmp"}, refused("headers.bmp", "headers_only")},
        {{"half.bmp", "-v"}, refused("half.bmp", "half_block")},
    };
    for (const auto& c : cases) {
        const tool_run run = run_tintfold_exe(dir.path(), c.arguments);
        expect_orderly(run);
        EXPECT_EQ(run.out, opening + c.out) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
    // "_8.bmp" is the name an empty input name would lead to, as "ab" leads to "ab_8.bmp".
    for (const char* left :
         {"_8.bmp", "empty_8.bmp", "bm_8.bmp", "deep_8.bmp", "headers_8.bmp", "half_8.bmp"}) {
        EXPECT_FALSE(fs::exists(dir / left)) << left;
    }
}

TEST(EndToEnd, ConvertsTheLastNamedFile) {
    temp_dir dir;
    // An empty file is refused, so choosing this name instead of the last one could not produce
    // the expected output.
    write_file(dir / "a.bmp", {});
    write_file(dir / "b.bmp", cat_bmp());
    const tool_run run = run_tintfold_exe(dir.path(), {"a.bmp", "-x", "b.bmp", "-v"});
    expect_orderly(run);
    EXPECT_NE(run.out.find("In: b.bmp\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "b_8.bmp"));
}

TEST(EndToEnd, ReplacesAnExistingOutputAndLeavesItAloneOnEarlyFailure) {
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    // Far longer than the new output, so any old bytes left past its end would show in the size.
    write_file(dir / "cat_8.bmp", std::vector<std::uint8_t>(5000, 0xEE));
    expect_orderly(run_tintfold_exe(dir.path(), {"cat.bmp"}));
    EXPECT_EQ(fs::file_size(dir / "cat_8.bmp"), 82u);

    // The wrong second signature byte gets the input refused before the output is touched, so the
    // three bytes already there must survive.
    write_file(dir / "bad.bmp", {'B', 'A'});
    write_file(dir / "bad_8.bmp", {1, 2, 3});
    expect_orderly(run_tintfold_exe(dir.path(), {"bad.bmp"}));
    EXPECT_EQ(read_file(dir / "bad_8.bmp"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(EndToEnd, SavesBesideTheInputAndNeverOverTheInput) {
    temp_dir dir;
    fs::create_directory(dir / "photos");
    write_file(dir / "photos" / "ab", cat_bmp());
    // A decoy for a name without an extension: cutting four characters off "photos/ab" regardless
    // would leave "photo" and save here, outside the input's folder.
    write_file(dir / "photo_8.bmp", {1, 2, 3});
    const tool_run run = run_tintfold_exe(dir.path(), {"photos/ab"});
    expect_orderly(run);
    EXPECT_NE(run.out.find("Saving as  photos/ab_8.bmp\nFinished in "), std::string::npos) << run.out;
    EXPECT_EQ(fs::file_size(dir / "photos" / "ab_8.bmp"), 82u);
    EXPECT_EQ(read_file(dir / "photo_8.bmp"), (std::vector<std::uint8_t>{1, 2, 3}));
}

#ifndef _WIN32
// What only POSIX systems offer: a folder opened for reading, links, FIFOs and
// resource limits.

TEST(EndToEnd, AFolderAsInputHoldsNoBitmap) {
    // Linux opens a folder for reading, and reading it then fails.
    temp_dir dir;
    fs::create_directory(dir / "folder.bmp");
    const tool_run run = run_tintfold_exe(dir.path(), {"folder.bmp"});
    expect_orderly(run);
    EXPECT_EQ(run.out, opening + "In: folder.bmp\nThis file does not look like a bitmap image...\n");
}

// Opening the output name in place would follow the link and overwrite the input. The input must
// keep its bytes, the link must give way to a regular file, and the result must equal a conversion
// with no link involved.
TEST(EndToEnd, ALinkOfTheOutputsNameToTheInputIsReplacedNotWrittenThrough) {
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    expect_orderly(run_tintfold_exe(dir.path(), {"cat.bmp"}));
    write_file(dir / "self.bmp", cat_bmp());
    fs::create_symlink("self.bmp", dir / "self_8.bmp");
    expect_orderly(run_tintfold_exe(dir.path(), {"self.bmp"}));
    EXPECT_EQ(read_file(dir / "self.bmp"), cat_bmp());
    EXPECT_FALSE(fs::is_symlink(dir / "self_8.bmp"));
    EXPECT_EQ(read_file(dir / "self_8.bmp"), read_file(dir / "cat_8.bmp"));
}

TEST(EndToEnd, AFailedSaveIsReportedWithTheTimeAndLeavesNoNewOutput) {
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    // A folder at the output's name makes the save fail at opening, after the conversion itself
    // has succeeded.
    fs::create_directory(dir / "cat_8.bmp");
    // 64 x 64 indices take 4096 bytes, beyond the 2048 limit below, while the headers and even a
    // full palette need only 54 + 1024 = 1078.
    write_file(dir / "big.bmp", make_bmp24(64, 64, random_pixels(64 * 64, 3, 200)));
    const struct {
        const char* input;
        const char* output;
        run_limits limits;
        const char* failure;
        bool output_is_folder;  // what stood at the output's name stays; nothing else does
    } cases[] = {
        {"cat.bmp", "cat_8.bmp", {}, "open cat_8.bmp: Is a directory", true},
        // Room for the headers and palette but not the index rows.
        {"big.bmp", "big_8.bmp", run_limits{2048}, "write big_8.bmp: File too large", false},
    };
    for (const auto& c : cases) {
        const tool_run run = run_tintfold_exe(dir.path(), {c.input}, c.limits);
        expect_orderly(run, c.input);
        // Only the end is compared, since the lines before it differ with the input; the closing
        // time line is due even after a failed save.
        const std::string expected_tail = "Saving as  " + std::string(c.output) +
                                          "\nError saving file: " + c.failure + "\nFinished in <time>";
        EXPECT_EQ(tail_of(mask_elapsed(run.out), expected_tail.size()), expected_tail);
        // One flag answers both checks: the folder must still be there as a folder, and the partly
        // written file must be gone.
        EXPECT_EQ(fs::exists(dir / c.output), c.output_is_folder) << c.input;
        EXPECT_EQ(fs::is_directory(dir / c.output), c.output_is_folder) << c.input;
    }
}

TEST(EndToEnd, ConvertsFromAFifo) {
    temp_dir dir;
    const std::string fifo = dir / "pipe.bmp";
    // Opening a FIFO for reading normally blocks until a writer appears. Opened without waiting,
    // it reads as end of file at once, so the tool finds no bytes and gives the refusal expected
    // below.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writing: the tool must not wait for a writer.
    tool_run run = run_tintfold_exe(dir.path(), {"pipe.bmp"});
    expect_orderly(run);
    EXPECT_EQ(run.out, opening + "In: pipe.bmp\nThis file does not look like a bitmap image...\n");
}

#endif  // !_WIN32

}  // namespace
}  // namespace tintfold::testing
