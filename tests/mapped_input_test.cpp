// A regular input file is mapped into memory rather than copied. The stages must see
// the same bytes as through a read, and a file cut short under the run must end it
// in order, as a short read would, however late the cut is found.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/read_bitmap24.h"
#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

struct read_result {
    std::string lines;
    bitmap_geometry geometry;
    pixel_values pixels;
    std::vector<std::uint8_t> block() const { return {pixels.data(), pixels.data() + pixels.size()}; }
};

read_result read_source(byte_source& source) {
    read_result result;
    console out = console::into(result.lines);
    read_bitmap24(source, "in.bmp", out, result.geometry, result.pixels);
    return result;
}

// Through the tool's own file source; the file is closed again before this returns,
// as the mapping must outlive the descriptor the reader was given.
read_result read_file_at(const fs::path& path) {
    platform::file_handle file;
    if (platform::open_input(path.string(), file)) throw std::runtime_error("cannot open " + path.string());
    file_source source(file);
    read_result result = read_source(source);
    platform::close(file);
    return result;
}

// Through a pipe, which cannot be mapped; `bytes` must fit in the pipe's buffer.
read_result read_through_pipe(const std::vector<std::uint8_t>& bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("pipe too small");
    }
    ::close(ends[1]);
    file_source source(platform::file_handle{ends[0]});
    read_result result = read_source(source);
    ::close(ends[0]);
    return result;
}

TEST(MappedInput, GivesTheBytesAReadGives) {
    temp_dir dir;
    // Rows of 172 bytes over several pages; the gaps put the block right behind the
    // headers, behind larger info headers, on a page boundary and past one.
    const int width = 57, height = 41;
    const auto pixels = random_pixels(width * height, 7);
    for (const std::uint32_t gap : {0u, 68u, 84u, 4042u, 5000u}) {
        const auto bytes = make_bmp24(width, height, pixels, gap);
        write_file(dir / "in.bmp", bytes);
        const read_result mapped = read_file_at(dir / "in.bmp");
        ASSERT_TRUE(mapped.pixels.mapped()) << gap;
        memory_source memory(bytes);
        const read_result copied = read_source(memory);
        ASSERT_FALSE(copied.pixels.mapped());
        const read_result piped = read_through_pipe(bytes);
        ASSERT_FALSE(piped.pixels.mapped());

        EXPECT_EQ(mapped.lines, "Resolution: 57 x 41 x 24\nPadding: 1\n") << gap;
        EXPECT_EQ(mapped.block(), copied.block()) << gap;
        EXPECT_EQ(piped.block(), copied.block()) << gap;
        EXPECT_EQ(piped.lines, mapped.lines) << gap;
        EXPECT_EQ(mapped.geometry.row_padding_in, 1u);
    }
}

TEST(MappedInput, AShortFileIsReportedBeforeAnythingIsMapped) {
    temp_dir dir;
    const auto full = make_bmp24(3, 4, random_pixels(12, 1));
    const std::string head = "Resolution: 3 x 4 x 24\nPadding: 3\n";
    const struct {
        std::size_t length;
        std::string lines;
    } cases[] = {
        {54, head + "Error loading image EOF\n"},
        {54 + 24, head + "Error loading image unexpected EOF\n"},
        {full.size() - 1, head + "Error loading image unexpected EOF\n"},
    };
    for (const auto& c : cases) {
        write_file(dir / "in.bmp", std::vector<std::uint8_t>(full.begin(), full.begin() + c.length));
        const read_result result = read_file_at(dir / "in.bmp");
        EXPECT_EQ(result.lines, c.lines) << c.length;
        EXPECT_FALSE(result.pixels) << c.length;
    }
}

struct sigaction bus_action() {
    struct sigaction now {};
    ::sigaction(SIGBUS, nullptr, &now);
    return now;
}

TEST(MappedInput, OneViewAtATimeWithItsHandlerOnlyWhileItLives) {
    temp_dir dir;
    const auto first = make_bmp24(9, 7, random_pixels(63, 3));
    const auto second = make_bmp24(7, 9, random_pixels(63, 4));
    write_file(dir / "first.bmp", first);
    write_file(dir / "second.bmp", second);
    memory_source second_memory(second);
    const auto second_block = read_source(second_memory).block();

    const auto before = bus_action();
    {
        const read_result mapped = read_file_at(dir / "first.bmp");
        ASSERT_TRUE(mapped.pixels.mapped());
        EXPECT_NE(bus_action().sa_sigaction, before.sa_sigaction);
        // The handler knows one view; a second file is read instead.
        const read_result another = read_file_at(dir / "second.bmp");
        EXPECT_FALSE(another.pixels.mapped());
        EXPECT_EQ(another.block(), second_block);
    }
    EXPECT_EQ(bus_action().sa_handler, before.sa_handler);
    EXPECT_TRUE(read_file_at(dir / "second.bmp").pixels.mapped());
}

std::string text_of(const fs::path& path) {
    const auto bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

// In a death test's child: standard output into `printed`, and the file at `input`
// mapped, or the child ends with status 3.
read_result map_in_child(const fs::path& input, const fs::path& printed) {
    const int out = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(2);
    read_result result = read_file_at(input);
    if (!result.pixels.mapped()) ::_exit(3);
    return result;
}

unsigned touch_all(const pixel_values& pixels) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        sum += static_cast<const volatile std::uint8_t*>(pixels.data())[i];
    return sum;
}

TEST(MappedInputDeathTest, AFileCutShortEndsTheRunWithTheReadMessageAndNoTemporaryFile) {
    temp_dir dir;
    // Several pages, so that the cut leaves some of the block unreachable.
    write_file(dir / "in.bmp", make_bmp24(300, 200, random_pixels(300 * 200, 5)));
    const fs::path temporary = dir / "in_8.bmp.tintfold-00000000.tmp";
    EXPECT_EXIT(
        {
            const read_result result = map_in_child(dir / "in.bmp", dir / "printed.txt");
            platform::file_handle saving;
            if (platform::create_temporary(temporary.string(), std::nullopt, saving)) ::_exit(4);
            fs::resize_file(dir / "in.bmp", 54 + 1000);
            touch_all(result.pixels);
            ::_exit(5);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(text_of(dir / "printed.txt"), "Error loading image unexpected EOF\n");
    EXPECT_FALSE(fs::exists(temporary));
}

bool ended_by_a_fault(int status) {
    // A sanitizer reports the fault and exits with its own status instead.
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST(MappedInputDeathTest, AFaultOutsideTheViewStillEndsTheProcessAsAFault) {
    temp_dir dir;
    write_file(dir / "in.bmp", make_bmp24(300, 200, random_pixels(300 * 200, 6)));
    write_file(dir / "empty", {});
    // A page of an empty file, mapped by someone other than the reader: touching it
    // faults while the view is live.
    EXPECT_EXIT(
        {
            const read_result result = map_in_child(dir / "in.bmp", dir / "printed.txt");
            const int empty = ::open((dir / "empty").c_str(), O_RDONLY);
            void* const page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, empty, 0);
            if (page == MAP_FAILED) ::_exit(6);
            (void)*static_cast<const volatile std::uint8_t*>(page);
            ::_exit(0);
        },
        ended_by_a_fault, "");
    EXPECT_EQ(text_of(dir / "printed.txt"), "");
    EXPECT_EXIT(
        {
            const read_result result = map_in_child(dir / "in.bmp", dir / "printed.txt");
            ::raise(SIGBUS);
            ::_exit(0);
        },
        ended_by_a_fault, "");
    EXPECT_EQ(text_of(dir / "printed.txt"), "");
}

// The end of a run that had its input cut short at some moment: a normal finish, or
// the read's message and nothing behind it.
TEST(MappedInput, AFileCutShortWhileTheToolRunsEndsItInOrder) {
    temp_dir dir;
    // Many colours for a mapping stage that takes a good part of the run.
    const int width = 1200, height = 900;
    const auto bytes = make_bmp24(width, height, random_pixels(width * height, 8, 4000));
    write_file(dir / "big.bmp", bytes);

    const auto started = steady_clock::now();
    const tool_run undisturbed = run_tintfold_exe(dir.path(), {"big.bmp"});
    const auto run_time = steady_clock::now() - started;
    ASSERT_NE(undisturbed.out.find("Finished in "), std::string::npos) << undisturbed.out;
    fs::remove(dir / "big_8.bmp");

    const std::string cut_line = "Error loading image unexpected EOF\n";
    int cut_after_census = 0;
    for (const double share : {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}) {
        const std::string what = "cut at run + " + std::to_string(share);
        write_file(dir / "big.bmp", bytes);
        const auto start = steady_clock::now();
        tool_process process(dir.path(), {"big.bmp"});
        std::this_thread::sleep_until(start +
                                      std::chrono::duration_cast<steady_clock::duration>(run_time * share));
        fs::resize_file(dir / "big.bmp", 54 + bytes.size() / 4);
        const tool_run run = process.finish();

        EXPECT_EQ(run.exit_status, 0) << what << ": signal " << run.signal;
        EXPECT_EQ(run.err, "") << what;
        const bool finished = run.out.find("\nFinished in ") != std::string::npos;
        EXPECT_TRUE(finished || run.out.ends_with(cut_line)) << what << ":\n" << run.out;
        if (!finished) {
            EXPECT_FALSE(fs::exists(dir / "big_8.bmp")) << what;
            if (run.out.find("Unique Colours:") != std::string::npos) ++cut_after_census;
        }
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "big.bmp" || name == "big_8.bmp") << what << ": " << name << " left behind";
        }
        fs::remove(dir / "big_8.bmp");
    }
    // The cut met the view while a later stage read it, not only the reader.
    EXPECT_GT(cut_after_census, 0);
}

}  // namespace
}  // namespace tintfold::testing
