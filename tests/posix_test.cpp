// What only POSIX systems offer, run through the built executable: FIFOs, resource
// limits, /dev/full, and the system's words for a folder where a file should be.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

const std::string opening = opening_lines();

TEST(EndToEnd, AFolderAsInputHoldsNoBitmap) {
    // Linux opens a folder for reading, and reading it then fails.
    temp_dir dir;
    fs::create_directory(dir / "folder.bmp");
    const tool_run run = run_tintfold_exe(dir.path(), {"folder.bmp"});
    expect_orderly(run);
    EXPECT_EQ(run.out, opening + "In: folder.bmp\nThis file does not look like a bitmap image...\n");
}

TEST(EndToEnd, ReportsAFailedCreateAndStillPrintsTheTime) {
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    fs::create_directory(dir / "cat_8.bmp");
    const tool_run run = run_tintfold_exe(dir.path(), {"cat.bmp"});
    expect_orderly(run);
    const std::string expected_tail =
        "Saving as  cat_8.bmp\nError saving file: open cat_8.bmp: Is a directory\nFinished in <time>";
    EXPECT_EQ(tail_of(mask_elapsed(run.out), expected_tail.size()), expected_tail);
    EXPECT_TRUE(fs::is_directory(dir / "cat_8.bmp"));
}

TEST(EndToEnd, RemovesAnOutputWhoseWriteFailed) {
    temp_dir dir;
    const auto pixels = random_pixels(64 * 64, 3, 200);
    write_file(dir / "big.bmp", make_bmp24(64, 64, pixels));
    // Room for the headers and palette but not the index rows.
    const tool_run run = run_tintfold_exe(dir.path(), {"big.bmp"}, run_limits{2048});
    expect_orderly(run);
    const std::string expected_tail =
        "Saving as  big_8.bmp\nError saving file: write big_8.bmp: File too large\nFinished in <time>";
    EXPECT_EQ(tail_of(mask_elapsed(run.out), expected_tail.size()), expected_tail);
    EXPECT_FALSE(fs::exists(dir / "big_8.bmp"));
}

TEST(EndToEnd, ConvertsFromAFifo) {
    temp_dir dir;
    const std::string fifo = dir / "pipe.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writing: the tool must not wait for a writer.
    tool_run run = run_tintfold_exe(dir.path(), {"pipe.bmp"});
    expect_orderly(run);
    EXPECT_EQ(run.out, opening + "In: pipe.bmp\nThis file does not look like a bitmap image...\n");
}

TEST(HostileInput, ASparseFileAsLargeAsItsHeaderSaysRunsOutOfMemoryInOrder) {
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

    // A writer that never stops: the block grows with the data until memory runs out.
    fifo_feeder endless(dir / "endless.bmp", huge_header(0), true);
    run = run_tintfold_exe(dir.path(), {"endless.bmp"}, bounded_memory);
    endless.finish();
    expect_orderly(run, "endless data through a FIFO");
    EXPECT_EQ(run.out, opening + "In: endless.bmp\n" + huge_head + "Error loading image out of memory\n");

    EXPECT_FALSE(fs::exists(dir / "short_8.bmp"));
    EXPECT_FALSE(fs::exists(dir / "endless_8.bmp"));
}

TEST(HostileOutput, AWriteThatFailsAnywhereLeavesNoFileAndSaysSo) {
    temp_dir dir;
    write_file(dir / "big.bmp", make_bmp24(64, 64, random_pixels(64 * 64, 3, 200)));
    expect_orderly(run_tintfold_exe(dir.path(), {"big.bmp"}), "unlimited");
    const auto complete = read_file(dir / "big_8.bmp");
    const long total = static_cast<long>(complete.size());
    const long head = 54 + 4 * long{complete.at(46)} + 1024 * long{complete.at(47)};  // colours used
    ASSERT_EQ(total, head + 64 * 64);

    const std::string failed =
        "Saving as  big_8.bmp\nError saving file: write big_8.bmp: File too large\nFinished in <time>";
    for (const long limit : {0L, 1L, 53L, 54L, head - 1, head, head + 1, total - 1, total}) {
        // An output from an earlier run is truncated by the new one, so it must go too.
        write_file(dir / "big_8.bmp", std::vector<std::uint8_t>(100, 0xEE));
        const tool_run run = run_tintfold_exe(dir.path(), {"big.bmp"}, run_limits{.file_size_bytes = limit});
        expect_orderly(run, "limit " + std::to_string(limit));
        const std::string out = mask_elapsed(run.out);
        if (limit == total) {
            EXPECT_EQ(out.find("Error"), std::string::npos) << out;
            EXPECT_EQ(read_file(dir / "big_8.bmp"), complete);
            continue;
        }
        EXPECT_EQ(tail_of(out, failed.size()), failed) << "limit " << limit;
        EXPECT_FALSE(fs::exists(dir / "big_8.bmp")) << "limit " << limit;
    }
}

// Reads a FIFO from a thread until its writer closes it. The reader end is opened
// without blocking before any writer exists, so the tool finds a reader at once.
class fifo_drain {
  public:
    explicit fifo_drain(const std::string& path) {
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
        thread_ = std::thread([this] {
            // Until a writer has come, poll waits instead of reporting a hang-up.
            pollfd watch{fd_, POLLIN, 0};
            while (::poll(&watch, 1, -1) >= 0) {
                std::uint8_t buffer[65536];
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
                if (n > 0) received_.insert(received_.end(), buffer, buffer + n);
            }
        });
    }
    std::vector<std::uint8_t> received() {
        thread_.join();
        return received_;
    }
    ~fifo_drain() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

  private:
    int fd_ = -1;
    std::vector<std::uint8_t> received_;
    std::thread thread_;
};

TEST(HostileOutput, FifoAsOutputNeitherHangsNorSwallowsTheImage) {
    temp_dir dir;
    // The larger output does not fit in a pipe's 64 KiB buffer.
    write_file(dir / "small.bmp", cat_bmp());
    write_file(dir / "large.bmp", make_bmp24(300, 300, random_pixels(300 * 300, 5, 4)));
    for (const std::string name : {"small", "large"}) {
        expect_orderly(run_tintfold_exe(dir.path(), {name + ".bmp"}), name);
        const auto converted = read_file(dir / (name + "_8.bmp"));
        fs::remove(dir / (name + "_8.bmp"));

        // Nobody reading: the image would vanish into the pipe, or fill it and wait forever.
        ASSERT_EQ(::mkfifo((dir / (name + "_8.bmp")).c_str(), 0600), 0);
        tool_run run = run_tintfold_exe(dir.path(), {name + ".bmp"});
        expect_orderly(run, name + " without a reader");
        const std::string failed = "Saving as  " + name + "_8.bmp\nError saving file: open " + name +
                                   "_8.bmp: No such device or address\nFinished in <time>";
        EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed);
        EXPECT_TRUE(fs::is_fifo(dir / (name + "_8.bmp"))) << "a FIFO is the user's and stays";
        fs::remove(dir / (name + "_8.bmp"));

        // With a reader the FIFO carries the whole file.
        fifo_drain reader(dir / (name + "_8.bmp"));
        run = run_tintfold_exe(dir.path(), {name + ".bmp"});
        expect_orderly(run, name + " with a reader");
        EXPECT_EQ(mask_elapsed(run.out).find("Error"), std::string::npos) << run.out;
        EXPECT_EQ(reader.received(), converted) << name;
        fs::remove(dir / (name + "_8.bmp"));
    }
}

TEST(HostileOutput, AFullDiskIsReported) {
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    fs::create_symlink("/dev/full", dir / "cat_8.bmp");
    const tool_run run = run_tintfold_exe(dir.path(), {"cat.bmp"});
    expect_orderly(run, "disk full");
    EXPECT_NE(
        run.out.find("Saving as  cat_8.bmp\nError saving file: write cat_8.bmp: No space left on device\n"),
        std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_symlink(dir / "cat_8.bmp")) << "only a regular file is removed";
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace tintfold::testing
