// Hostile files and file system objects, run through the built executable: each must
// end in the tool's own message with exit status 0 and nothing on standard error,
// leave no output behind unless the conversion succeeded, leave an existing output
// alone when it fails before writing, and use memory in proportion to what the file
// really holds, not to what its header announces.

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>
#endif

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

#ifndef _WIN32
// What only POSIX systems offer: sparse files, FIFOs and resource limits.

TEST(HostileInput, ASparseFileAsLargeAsItsHeaderSaysRunsOutOfMemoryInOrder) {
#ifdef TINTFOLD_EXE_SANITIZED
    // The sanitizer bounds allocations, not the address space, and the pixel block's
    // pages come from the system, not the allocator: the tool would go on to read all
    // 12.9 GB of it.
    GTEST_SKIP() << "the sanitizer's allocation bound does not reach the pixel block's pages";
#endif
    // The file really is 12.9 GB long, so the block cannot be refused as missing;
    // setting it aside must fail as a message, not succeed lazily or abort.
    temp_dir dir;
    write_file(dir / "sparse.bmp", huge_header(0));
    const std::uintmax_t announced = 54 + std::uintmax_t{65535} * (3 * 65535 + 3);
    std::error_code error;
    fs::resize_file(dir / "sparse.bmp", announced, error);
    if (error) GTEST_SKIP() << "no sparse file here: " << error.message();
    const tool_run run = run_tintfold_exe(dir.path(), {"sparse.bmp"}, bounded_memory);
    expect_orderly(run, "sparse");
    EXPECT_EQ(run.out, opening + "In: sparse.bmp\nResolution: 65535 x 65535 x 24\nPadding: 3\n" +
                           "Error loading image out of memory\n");
    EXPECT_FALSE(fs::exists(dir / "sparse_8.bmp"));
}

TEST(HostileInput, UnderAnyMemoryLimitTheRunEndsInOrder) {
#ifdef TINTFOLD_EXE_SANITIZED
    GTEST_SKIP() << "the sanitizer reserves terabytes at start, beyond any address-space limit";
#endif
    if (tool_is_emulated()) GTEST_SKIP() << "the emulator's own needs swamp a limit meant for the tool";
    // From limits under which the system cannot even load the program, through ones
    // that leave no memory for what runs before main, for the command line or for the
    // conversion, to one that is ample.
    temp_dir dir;
    write_file(dir / "sample.bmp", make_bmp24(97, 61, random_pixels(97 * 61, 61, 900)));
    const std::string no_memory = "Not enough memory for the conversion!\n";
    int short_of_memory = 0;
    // The window between the two is narrow (a few hundred KiB, where it lies depends on
    // how the program was linked), so the steps are small.
    for (long kib = 1000; kib <= 9000; kib += 50) {
        const std::string what = "ulimit -v " + std::to_string(kib);
        const tool_run run =
            run_tintfold_exe(dir.path(), {"sample.bmp"}, run_limits{.address_space_bytes = kib << 10});
        // The system's loader refuses before any of the tool's code runs.
        if (run.exit_status == 127 && run.out.empty()) continue;
#if defined(TINTFOLD_EXE_COVERAGE)
        // Or, for the larger program a coverage build makes, fails in a way of its own
        // (SIGSEGV from the kernel, below about 1.6 MiB, more as the program grows),
        // still before the tool's code.
        if (run.signal == SIGSEGV && run.out.empty() && kib < 3000) continue;
#elif defined(TINTFOLD_EXE_STATIC)
        // Or, for a static program, which has no loader and which the kernel maps whole,
        // fails in a way of its own (SIGSEGV in the C library's start-up, below about
        // 1.55 MiB, more as the program grows), still before the tool's code.
        if (run.signal == SIGSEGV && run.out.empty() && kib < 1700) continue;
#endif
        expect_orderly(run, what);
        EXPECT_TRUE(run.out.starts_with(opening)) << what << ":\n" << run.out;
        const bool finished = mask_elapsed(run.out).ends_with("Saving as  sample_8.bmp\nFinished in <time>");
        EXPECT_TRUE(finished || run.out.ends_with(no_memory)) << what << ":\n" << run.out;
        if (!finished) ++short_of_memory;
    }
    EXPECT_GT(short_of_memory, 0);
    expect_orderly(run_tintfold_exe(dir.path(), {"sample.bmp"}, bounded_memory), "ample");
    EXPECT_TRUE(fs::exists(dir / "sample_8.bmp"));
}

// Feeds bytes into a FIFO from a thread, as a writer process would. A reader end
// that is never read from is held open the whole time, so that the writer can open
// and fill the pipe before the tool opens it, and the tool sees the end of the data
// exactly when the writer closes. `endless` keeps writing zeros after `bytes` until
// the tool has gone.
class fifo_feeder {
  public:
    fifo_feeder(const std::string& path, std::vector<std::uint8_t> bytes, bool endless = false) {
        std::signal(SIGPIPE, SIG_IGN);  // the endless writer ends on EPIPE
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        held_reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (held_reader_ < 0 || writer < 0) throw std::runtime_error("cannot open the FIFO");
        thread_ = std::thread([writer, endless, bytes = std::move(bytes)] {
            bool open = write_all(writer, bytes);
            const std::vector<std::uint8_t> zeros(1 << 16);
            while (open && endless) open = write_all(writer, zeros);
            ::close(writer);
        });
    }
    // Call once the tool has finished.
    void finish() {
        if (held_reader_ >= 0) ::close(held_reader_);  // an endless writer now gets EPIPE
        held_reader_ = -1;
        thread_.join();
    }
    ~fifo_feeder() {
        if (thread_.joinable()) finish();
    }

  private:
    static bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    int held_reader_ = -1;
    std::thread thread_;
};

TEST(HostileInput, FifoWithAWriterIsReadAsFarAsItsDataGoes) {
    temp_dir dir;
    // More than the first 1 MiB piece a source of unknown length is read into.
    const int width = 700, height = 600;
    const auto photo = make_bmp24(width, height, random_pixels(width * height, 11, 16));
    write_file(dir / "photo.bmp", photo);
    expect_orderly(run_tintfold_exe(dir.path(), {"photo.bmp"}), "photo.bmp");

    fifo_feeder valid(dir / "piped.bmp", photo);
    tool_run run = run_tintfold_exe(dir.path(), {"piped.bmp"}, bounded_memory);
    valid.finish();
    expect_orderly(run, "valid BMP through a FIFO");
    EXPECT_NE(run.out.find("Saving as  piped_8.bmp\nFinished in "), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir / "piped_8.bmp"), read_file(dir / "photo_8.bmp"));

    const std::string huge_head = "Resolution: 65535 x 65535 x 24\nPadding: 3\n";
    fifo_feeder short_data(dir / "short.bmp", huge_header(46));
    run = run_tintfold_exe(dir.path(), {"short.bmp"}, bounded_memory);
    short_data.finish();
    expect_orderly(run, "65535 x 65535 in 100 bytes through a FIFO");
    EXPECT_EQ(run.out, opening + "In: short.bmp\n" + huge_head + "Error loading image unexpected EOF\n");

#ifndef TINTFOLD_EXE_SANITIZED
    // A writer that never stops: the block grows with the data until memory runs out.
    // (Not under the sanitizer: it bounds allocations, not the address space, and the
    // block's pages come from the system, so the run would read all 12.9 GB.)
    fifo_feeder endless(dir / "endless.bmp", huge_header(0), true);
    run = run_tintfold_exe(dir.path(), {"endless.bmp"}, bounded_memory);
    endless.finish();
    expect_orderly(run, "endless data through a FIFO");
    EXPECT_EQ(run.out, opening + "In: endless.bmp\n" + huge_head + "Error loading image out of memory\n");
#endif

    EXPECT_FALSE(fs::exists(dir / "short_8.bmp"));
    EXPECT_FALSE(fs::exists(dir / "endless_8.bmp"));
}

// A stack of 64 KiB: every input converts or fails in order, a file or a FIFO, with a
// gap between the headers and the pixels.
TEST(HostileInput, ASmallStackConvertsEveryInputOrFailsInOrder) {
    // Under an emulator the limit binds the emulator and, through it, the program's stack.
    temp_dir dir;
    const run_limits small_stack{.wrapper = {"/bin/sh", "-c", "ulimit -s 64 && exec \"$@\"", "sh"}};
    const auto photo = make_bmp24(300, 200, random_pixels(300 * 200, 17, 3000), 70000);
    write_file(dir / "photo.bmp", photo);
    expect_orderly(run_tintfold_exe(dir.path(), {"photo.bmp"}), "photo.bmp");
    const auto converted = read_file(dir / "photo_8.bmp");
    fs::remove(dir / "photo_8.bmp");

    tool_run run = run_tintfold_exe(dir.path(), {"photo.bmp"}, small_stack);
    expect_orderly(run, "a file");
    EXPECT_EQ(read_file(dir / "photo_8.bmp"), converted);

    fifo_feeder feeder(dir / "piped.bmp", photo);
    run = run_tintfold_exe(dir.path(), {"piped.bmp"}, small_stack);
    feeder.finish();
    expect_orderly(run, "a FIFO");
    EXPECT_EQ(read_file(dir / "piped_8.bmp"), converted);

    fifo_feeder cut(dir / "cut.bmp", std::vector<std::uint8_t>(photo.begin(), photo.begin() + 60000));
    run = run_tintfold_exe(dir.path(), {"cut.bmp"}, small_stack);
    cut.finish();
    expect_orderly(run, "a FIFO cut in the gap");
    EXPECT_TRUE(run.out.ends_with("Error loading image EOF\n")) << run.out;
}

#endif  // !_WIN32

}  // namespace
}  // namespace tintfold::testing
