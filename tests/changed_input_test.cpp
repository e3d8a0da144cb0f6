// An input file changed under the run: cut short, rewritten, or changed through a
// mapping another program holds of it. The stages must all read the same bytes, and
// the run must end in order, never saving the conversion of no input at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
    read_failure failure = read_failure::none;
    bitmap_geometry geometry;
    pixel_values pixels;
    std::vector<std::uint8_t> block() const { return {pixels.data(), pixels.data() + pixels.size()}; }
};

read_result read_source(byte_source& source) {
    read_result result;
    const bitmap_headers headers = read_bitmap24_headers(source);
    result.failure = headers.failure;
    result.geometry = headers.geometry;
    if (headers.failure != read_failure::none) return result;
    pixel_load load = load_bitmap24_pixels(source, headers);
    result.failure = load.failure;
    result.pixels = std::move(load.pixels);
    return result;
}

// Through the tool's own file source; the file is closed again before this returns,
// as the pixels must outlive the descriptor the reader was given.
read_result read_file_at(const fs::path& path) {
    platform::owned_file file;
    if (platform::open_input(path.string(), file)) throw std::runtime_error("cannot open " + path.string());
    file_source source(file.get());
    return read_source(source);
}

// Through a pipe, whose length is not known in advance; `bytes` must fit in the pipe's
// buffer.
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

TEST(FileInput, GivesTheBytesMemoryGives) {
    temp_dir dir;
    // Rows of 172 bytes over several pages; the gaps put the block right behind the
    // headers, behind larger info headers, on a page boundary and past one.
    const int width = 57, height = 41;
    const auto pixels = random_pixels(width * height, 7);
    for (const std::uint32_t gap : {0u, 68u, 84u, 4042u, 5000u}) {
        const auto bytes = make_bmp24(width, height, pixels, gap);
        write_file(dir / "in.bmp", bytes);
        const read_result from_file = read_file_at(dir / "in.bmp");
        memory_source memory(bytes);
        const read_result copied = read_source(memory);
        const read_result piped = read_through_pipe(bytes);

        ASSERT_EQ(from_file.failure, read_failure::none) << gap;
        ASSERT_EQ(piped.failure, read_failure::none) << gap;
        EXPECT_EQ(from_file.block(), copied.block()) << gap;
        EXPECT_EQ(piped.block(), copied.block()) << gap;
        EXPECT_EQ(from_file.geometry.width, 57u);
    }
}

TEST(FileInput, AShortFileIsReportedBeforeAnythingIsAllocated) {
    temp_dir dir;
    const auto full = make_bmp24(3, 4, random_pixels(12, 1));
    const struct {
        std::size_t length;
        read_failure failure;
    } cases[] = {
        {54, read_failure::eof},
        {54 + 24, read_failure::unexpected_eof},
        {full.size() - 1, read_failure::unexpected_eof},
    };
    for (const auto& c : cases) {
        write_file(dir / "in.bmp", std::vector<std::uint8_t>(full.begin(), full.begin() + c.length));
        const read_result result = read_file_at(dir / "in.bmp");
        EXPECT_EQ(result.failure, c.failure) << c.length;
        EXPECT_FALSE(result.pixels) << c.length;
    }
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
// reader finds the file short; after the census, the last look at the file finds it
// short.
TEST(ChangedInput, AFileCutShortWhileTheToolRunsEndsItInOrder) {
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
// might while the later stages work on the block.
class changing_source final : public byte_source {
  public:
    changing_source(platform::file_handle file, std::size_t pixel_block, std::function<void()> change)
        : file_(file), pixel_block_(pixel_block), change_(std::move(change)) {}

    std::size_t read(std::span<std::uint8_t> into) override {
        const std::size_t got = file_.read(into);
        if (into.size() == pixel_block_) change_();
        return got;
    }
    std::uint64_t skip(std::uint64_t count) override { return file_.skip(count); }
    std::optional<std::uint64_t> remaining() const override { return file_.remaining(); }
    platform::os_error last_error() const override { return file_.last_error(); }
    source_call failed_call() const override { return file_.failed_call(); }
    source_change changed_since_opened() override { return file_.changed_since_opened(); }

  private:
    file_source file_;
    std::size_t pixel_block_;
    std::function<void()> change_;
};

// Another program's shared, writable mapping of a file, every page of it written once
// already: later writes through it fault no more, and so leave the file's size and
// times as they were, where no look at the file's status can see them.
class shared_writer {
  public:
    explicit shared_writer(const fs::path& path) : size_(fs::file_size(path)) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        map_ = fd_ < 0 ? MAP_FAILED : ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map_ == MAP_FAILED) throw std::runtime_error("cannot map " + path.string());
        auto* bytes = static_cast<volatile std::uint8_t*>(map_);
        for (std::size_t at = 0; at < size_; at += 4096) bytes[at] = bytes[at];
    }
    ~shared_writer() {
        ::munmap(map_, size_);
        ::close(fd_);
    }
    shared_writer(const shared_writer&) = delete;
    shared_writer& operator=(const shared_writer&) = delete;

    void write(const std::vector<std::uint8_t>& bytes) {
        std::memcpy(map_, bytes.data(), std::min(bytes.size(), size_));
    }

  private:
    std::size_t size_;
    int fd_ = -1;
    void* map_ = MAP_FAILED;
};

struct times_of_file {
    std::int64_t modified = 0, changed = 0;
    friend bool operator==(const times_of_file&, const times_of_file&) = default;
};

times_of_file times_of(const fs::path& path) {
    struct stat about {};
    if (::stat(path.c_str(), &about) != 0) throw std::runtime_error("cannot stat " + path.string());
    return {about.st_mtim.tv_sec * 1'000'000'000 + about.st_mtim.tv_nsec,
            about.st_ctim.tv_sec * 1'000'000'000 + about.st_ctim.tv_nsec};
}

TEST(ChangedInput, AfterItsPixelsWereReadIsReportedOrConvertedAsRead) {
    temp_dir dir;
    const int width = 8, height = 300;
    const auto original = make_bmp24(width, height, random_pixels(width * height, 9, 50));
    const auto other = make_bmp24(width, height, random_pixels(width * height, 10, 50));
    const std::size_t pixel_block = original.size() - 54;
    const fs::path input = dir / "in.bmp";
    memory_source whole(original);
    memory_sink expected;
    std::string expected_lines;
    console expected_out = console::into(expected_lines);
    convert("in.bmp", whole, expected, expected_out, std::chrono::steady_clock::now());
    std::unique_ptr<shared_writer> mapping;
    const struct {
        std::string what;
        std::function<void()> change;
        std::string last_line;  // empty: the run finishes and saves the conversion of `original`
    } cases[] = {
        {"untouched", [] {}, ""},
        {"cut by 3 bytes", [&] { fs::resize_file(input, original.size() - 3); },
         "Error loading image unexpected EOF\n"},
        {"rewritten with as many bytes",
         [&] {
             std::ofstream rewrite(input, std::ios::binary | std::ios::in | std::ios::out);
             rewrite.write(reinterpret_cast<const char*>(other.data()),
                           static_cast<std::streamsize>(other.size()));
         },
         "Error loading image the file changed while it was read\n"},
        // Nothing shows this change: the stages must all work on the pixels as read.
        {"rewritten through another program's shared mapping",
         [&] {
             const times_of_file before = times_of(input);
             mapping->write(other);
             EXPECT_EQ(times_of(input), before) << "the write through the mapping changed the file's times";
         },
         ""},
    };
    for (const auto& c : cases) {
        write_file(input, original);
        mapping = std::make_unique<shared_writer>(input);
        platform::owned_file file;
        ASSERT_FALSE(platform::open_input(input.string(), file)) << c.what;
        changing_source source(file.get(), pixel_block, c.change);
        std::string lines;
        console out = console::into(lines);
        memory_sink sink;
        const run_outcome outcome =
            convert("in.bmp", source, sink, out, std::chrono::steady_clock::now()).outcome;
        (void)file.close();
        mapping.reset();

        if (c.last_line.empty()) {
            EXPECT_EQ(outcome, run_outcome::converted) << c.what;
            EXPECT_NE(lines.find("Saving as  in_8.bmp\nFinished in "), std::string::npos) << c.what << ":\n"
                                                                                          << lines;
            EXPECT_EQ(sink.bytes(), expected.bytes()) << c.what;
        } else {
            EXPECT_EQ(outcome, run_outcome::failed) << c.what;
            EXPECT_TRUE(lines.ends_with("\n" + c.last_line)) << c.what << ":\n" << lines;
            EXPECT_EQ(lines.find("Saving as"), std::string::npos) << c.what;
            EXPECT_TRUE(sink.bytes().empty()) << c.what;
        }
    }
}

// Through the tool, held the moment its census has ended, while another program
// rewrites the pixels through a shared mapping of the file: the mapping stage must
// index the pixels the census counted, so that the output is the conversion of the
// input as it was read, or the run reports the change and saves nothing. Never the
// old palette over the new pixels.
TEST(ChangedInput, PixelsRewrittenThroughASharedMappingAfterTheCensusAreNotMixedIn) {
    temp_dir dir;
    const int width = 1000, height = 750;
    const auto original = make_bmp24(width, height, random_pixels(width * height, 13, 3000));
    const auto other = make_bmp24(width, height, random_pixels(width * height, 14, 3000));
    write_file(dir / "original.bmp", original);
    expect_orderly(run_tintfold_exe(dir.path(), {"original.bmp"}), "original");
    const auto converted = read_file(dir / "original_8.bmp");

    for (int round = 0; round < 3; ++round) {
        const std::string what = "round " + std::to_string(round);
        write_file(dir / "big.bmp", original);
        fs::remove(dir / "big_8.bmp");
        shared_writer mapping(dir / "big.bmp");
        tool_process process(dir.path(), {"big.bmp"});
        ASSERT_TRUE(process.wait_for("Unique Colours: ")) << what;
        process.pause();
        mapping.write(other);
        process.resume();
        const tool_run run = process.finish();

        expect_orderly(run, what);
        if (run.out.find("Finished in ") != std::string::npos) {
            EXPECT_EQ(read_file(dir / "big_8.bmp"), converted) << what;
        } else {
            EXPECT_TRUE(run.out.ends_with("Error loading image the file changed while it was read\n"))
                << what << ":\n"
                << run.out;
            EXPECT_FALSE(fs::exists(dir / "big_8.bmp")) << what;
        }
        expect_only(dir.path(), {"original.bmp", "original_8.bmp", "big.bmp", "big_8.bmp"}, what);
    }
}

// Through the tool, held by a stop right after it opened the input: the change comes
// before its last look at the file, and the run ends without an output, a temporary
// file or a time line.
TEST(ChangedInput, TheToolReportsAnInputChangedUnderTheRun) {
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
