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
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bitmap/read_bitmap24.h"
#include "support/bmp_fixture.h"
#include "support/run_tool.h"
#include "tintfold/convert.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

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
            platform::folder folder;
            platform::file_handle saving;
            if (platform::open_folder(dir.path().string() + "/", folder) ||
                platform::create_temporary(folder, temporary.filename().string(), std::nullopt, saving)) {
                ::_exit(4);
            }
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

// Only files in `folder` that are `expected`: no temporary file left behind.
void expect_only(const fs::path& folder, const std::set<std::string>& expected, const std::string& what) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(expected.contains(name)) << what << ": " << name << " left behind";
    }
}

// The end of a run whose input was cut short while the run was held at one of its
// lines: a normal finish (the run had read the file for the last time when it was
// held), or the read's message and nothing behind it. Cut at the run's start, the
// reader finds the file short; after the census, a later read of the view faults or
// the last look at the file finds it short.
TEST(MappedInput, AFileCutShortWhileTheToolRunsEndsItInOrder) {
    temp_dir dir;
    // Many colours for a mapping stage that takes a good part of the run.
    const int width = 1200, height = 900;
    const auto bytes = make_bmp24(width, height, random_pixels(width * height, 8, 4000));
    write_file(dir / "big.bmp", bytes);
    const std::string cut_line = "Error loading image unexpected EOF\n";

    for (const std::string held_at : {"In: ", "Resolution: ", "Unique Colours: ", "Colours : "}) {
        // A run that the hold reaches only after its last read finishes in order;
        // another try then holds it earlier.
        bool cut_seen = false;
        for (int attempt = 0; attempt < 5 && !cut_seen; ++attempt) {
            const std::string what =
                "cut when the run printed \"" + held_at + "\", try " + std::to_string(attempt);
            write_file(dir / "big.bmp", bytes);
            fs::remove(dir / "big_8.bmp");
            tool_process process(dir.path(), {"big.bmp"});
            ASSERT_TRUE(process.wait_for(held_at)) << what;
            process.pause();
            fs::resize_file(dir / "big.bmp", 54 + bytes.size() / 4);
            process.resume();
            const tool_run run = process.finish();

            expect_orderly(run, what);
            const bool finished = run.out.find("\nFinished in ") != std::string::npos;
            EXPECT_TRUE(finished || run.out.ends_with(cut_line)) << what << ":\n" << run.out;
            cut_seen = !finished;
            if (cut_seen) {
                EXPECT_FALSE(fs::exists(dir / "big_8.bmp")) << what;
            }
            expect_only(dir.path(), {"big.bmp", "big_8.bmp"}, what);
        }
        EXPECT_TRUE(cut_seen) << "no run held at \"" << held_at << "\" saw the cut";
    }
}

// A source that reads a file through the tool's own file source and, the moment it
// has handed over the pixel block, lets the test change the file, as another program
// might while the later stages read the block.
class changing_source final : public byte_source {
  public:
    changing_source(platform::file_handle file, std::function<void()> change)
        : file_(file), change_(std::move(change)) {}

    std::size_t read(std::span<std::uint8_t> into) override { return file_.read(into); }
    std::uint64_t skip(std::uint64_t count) override { return file_.skip(count); }
    std::optional<std::uint64_t> remaining() const override { return file_.remaining(); }
    platform::os_error last_error() const override { return file_.last_error(); }
    bool view_next(std::uint64_t size, const failed_page_lines& lines, pixel_values& block) override {
        if (!file_.view_next(size, lines, block)) return false;
        change_();
        return true;
    }
    source_change changed_since_opened() const override { return file_.changed_since_opened(); }

  private:
    file_source file_;
    std::function<void()> change_;
};

TEST(MappedInput, AFileChangedAfterItWasMappedIsReportedAndNothingIsSaved) {
    temp_dir dir;
    // 8 x 300 rows of 24 bytes, 7254 bytes in all: the file ends 3158 bytes into its
    // second page, so a cut of a few bytes stays inside the last page and faults nowhere.
    const int width = 8, height = 300;
    const auto original = make_bmp24(width, height, random_pixels(width * height, 9, 50));
    const auto other = make_bmp24(width, height, random_pixels(width * height, 10, 50));
    ASSERT_EQ(original.size() % 4096, 3158u);
    const fs::path input = dir / "in.bmp";
    const struct {
        std::string what;
        std::function<void()> change;
        std::string last_line;  // empty: the run finishes and saves
    } cases[] = {
        {"untouched", [] {}, ""},
        {"cut by 3 bytes inside its last page", [&] { fs::resize_file(input, original.size() - 3); },
         "Error loading image unexpected EOF\n"},
        {"rewritten with as many bytes",
         [&] {
             std::ofstream rewrite(input, std::ios::binary | std::ios::in | std::ios::out);
             rewrite.write(reinterpret_cast<const char*>(other.data()),
                           static_cast<std::streamsize>(other.size()));
         },
         "Error loading image the file changed while it was read\n"},
    };
    for (const auto& c : cases) {
        write_file(input, original);
        platform::file_handle file;
        ASSERT_FALSE(platform::open_input(input.string(), file)) << c.what;
        changing_source source(file, c.change);
        std::string lines;
        console out = console::into(lines);
        memory_sink sink;
        const stage_outcome outcome = convert("in.bmp", source, sink, out, std::chrono::steady_clock::now());
        platform::close(file);

        if (c.last_line.empty()) {
            EXPECT_EQ(outcome, stage_outcome::continue_run) << c.what;
            EXPECT_NE(lines.find("Saving as  in_8.bmp\nFinished in "), std::string::npos) << c.what << ":\n"
                                                                                          << lines;
            memory_source whole(original);
            memory_sink expected;
            convert("in.bmp", whole, expected, out, std::chrono::steady_clock::now());
            EXPECT_EQ(sink.bytes(), expected.bytes()) << c.what;
        } else {
            EXPECT_EQ(outcome, stage_outcome::end_run) << c.what;
            // A cut reads as zeros, which the census counted as one more colour.
            EXPECT_TRUE(lines.ends_with("\n" + c.last_line)) << c.what << ":\n" << lines;
            EXPECT_EQ(lines.find("Saving as"), std::string::npos) << c.what;
            EXPECT_TRUE(sink.bytes().empty()) << c.what;
        }
    }
}

// The same through the tool, held by a stop right after it opened the input: the change
// comes before its last look at the file, whether or not the block is mapped by then,
// and the run ends without an output, a temporary file or a time line.
TEST(MappedInput, TheToolReportsAnInputChangedUnderTheRun) {
    temp_dir dir;
    const int width = 1000, height = 750;  // 2.25 MB, ending inside a page
    const auto original = make_bmp24(width, height, random_pixels(width * height, 11, 3000));
    const auto other = make_bmp24(width, height, random_pixels(width * height, 12, 3000));
    ASSERT_NE(original.size() % 4096, 0u);
    const struct {
        std::string what;
        std::function<void()> change;
        std::string last_line;
    } cases[] = {
        {"cut by 5 bytes", [&] { fs::resize_file(dir / "big.bmp", original.size() - 5); },
         "Error loading image unexpected EOF\n"},
        {"rewritten with as many bytes",
         [&] {
             std::ofstream rewrite(dir / "big.bmp", std::ios::binary | std::ios::in | std::ios::out);
             rewrite.write(reinterpret_cast<const char*>(other.data()),
                           static_cast<std::streamsize>(other.size()));
         },
         "Error loading image the file changed while it was read\n"},
    };
    for (const auto& c : cases) {
        bool reported = false;
        for (int attempt = 0; attempt < 5 && !reported; ++attempt) {
            const std::string what = c.what + ", try " + std::to_string(attempt);
            write_file(dir / "big.bmp", original);
            tool_process process(dir.path(), {"big.bmp"});
            ASSERT_TRUE(process.wait_for("In: big.bmp\n")) << what;
            process.pause();
            c.change();
            process.resume();
            const tool_run run = process.finish();
            expect_orderly(run, what);
            // Held only after its last look at the file, the run converted what it read.
            if (run.out.find("Finished in ") != std::string::npos) continue;
            reported = true;
            EXPECT_TRUE(run.out.ends_with(c.last_line)) << what << ":\n" << run.out;
            EXPECT_FALSE(fs::exists(dir / "big_8.bmp")) << what;
            expect_only(dir.path(), {"big.bmp"}, what);
        }
        EXPECT_TRUE(reported) << c.what << ": no run was held before its last look at the file";
        fs::remove(dir / "big_8.bmp");
    }
}

}  // namespace
}  // namespace tintfold::testing
