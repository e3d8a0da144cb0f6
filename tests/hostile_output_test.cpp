// What stands at an output's name and what the system does to a save, run through the
// built executable: links, FIFOs and devices at the name, file size limits and full
// file systems. Each is a POSIX object or limit; Windows' own are in windows_test.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

// What stands at the output's name when a save begins. A failed save must leave it
// exactly as it was; a successful one replaces the name alone, never a link's target.
enum class occupant { nothing, older_output, symbolic_link, hard_link };

const std::vector<std::uint8_t> older_bytes(100, 0xEE);

std::string occupant_name(occupant o) {
    switch (o) {
        case occupant::nothing:
            return "nothing";
        case occupant::older_output:
            return "an older output";
        case occupant::symbolic_link:
            return "a symbolic link";
        case occupant::hard_link:
            return "a hard link";
    }
    return "?";
}

// Puts `o` at `folder`/big_8.bmp; links point to keep.bmp, which holds older_bytes.
void place(const fs::path& folder, occupant o) {
    fs::remove(folder / "big_8.bmp");
    fs::remove(folder / "keep.bmp");
    if (o == occupant::older_output) write_file(folder / "big_8.bmp", older_bytes);
    if (o == occupant::symbolic_link || o == occupant::hard_link)
        write_file(folder / "keep.bmp", older_bytes);
    if (o == occupant::symbolic_link) fs::create_symlink("keep.bmp", folder / "big_8.bmp");
    if (o == occupant::hard_link) fs::create_hard_link(folder / "keep.bmp", folder / "big_8.bmp");
}

// `folder` after a save of big.bmp over `o`: the output name holds `expected` (or
// nothing), a link's target is byte-for-byte what it was, and no other file is left.
void expect_after_save(const fs::path& folder, occupant o, const std::vector<std::uint8_t>* expected,
                       const std::string& what) {
    const bool linked = o == occupant::symbolic_link || o == occupant::hard_link;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    std::set<std::string> wanted{"big.bmp"};
    if (expected != nullptr || o != occupant::nothing) wanted.insert("big_8.bmp");
    if (linked) wanted.insert("keep.bmp");
    EXPECT_EQ(names, wanted) << what;
    if (names != wanted) return;
    if (linked) {
        EXPECT_EQ(read_file(folder / "keep.bmp"), older_bytes) << what;
    }
    if (expected == nullptr) {
        // Failed: the name still holds what it held, link included.
        if (o == occupant::older_output) {
            EXPECT_EQ(read_file(folder / "big_8.bmp"), older_bytes) << what;
        } else if (o == occupant::symbolic_link) {
            EXPECT_EQ(fs::read_symlink(folder / "big_8.bmp"), "keep.bmp") << what;
        } else if (o == occupant::hard_link) {
            EXPECT_EQ(fs::hard_link_count(folder / "keep.bmp"), 2u) << what;
        }
        return;
    }
    EXPECT_FALSE(fs::is_symlink(folder / "big_8.bmp")) << what;
    EXPECT_EQ(read_file(folder / "big_8.bmp"), *expected) << what;
    if (linked) {
        EXPECT_EQ(fs::hard_link_count(folder / "keep.bmp"), 1u) << what;
    }
}

const occupant every_occupant[] = {occupant::nothing, occupant::older_output, occupant::symbolic_link,
                                   occupant::hard_link};

TEST(HostileOutput, AFileSizeLimitAnywhereInTheSaveLeavesTheOutputNameAsItWas) {
    temp_dir dir;
    write_file(dir / "big.bmp", make_bmp24(64, 64, random_pixels(64 * 64, 3, 200)));
    expect_orderly(run_tintfold_exe(dir.path(), {"big.bmp"}), "unlimited");
    const auto complete = read_file(dir / "big_8.bmp");
    const long total = static_cast<long>(complete.size());
    const long head = 54 + 4 * long{complete.at(46)} + 1024 * long{complete.at(47)};  // colours used
    ASSERT_EQ(total, head + 64 * 64);

    const std::string failed =
        "Saving as  big_8.bmp\nError saving file: write big_8.bmp: File too large\nFinished in <time>";
    for (const occupant o : every_occupant) {
        for (const long limit : {0L, 1L, 53L, 54L, head - 1, head, head + 1, total - 1, total}) {
            const std::string what = occupant_name(o) + ", limit " + std::to_string(limit);
            place(dir.path(), o);
            const tool_run run =
                run_tintfold_exe(dir.path(), {"big.bmp"}, run_limits{.file_size_bytes = limit});
            expect_orderly(run, what);
            const std::string out = mask_elapsed(run.out);
            if (limit == total) {
                EXPECT_EQ(out.find("Error"), std::string::npos) << out;
                expect_after_save(dir.path(), o, &complete, what);
            } else {
                EXPECT_EQ(tail_of(out, failed.size()), failed) << what;
                expect_after_save(dir.path(), o, nullptr, what);
            }
        }
    }
}

TEST(HostileOutput, AFullFileSystemLeavesTheOutputNameAsItWas) {
    const run_limits in_namespace = in_small_file_system(
        "size=256k", "dd if=/dev/zero of=full/filler bs=4096 2>/dev/null || true", "rm full/filler");

    temp_dir dir;
    const auto picture = make_bmp24(64, 64, random_pixels(64 * 64, 3, 200));
    write_file(dir / "big.bmp", picture);
    expect_orderly(run_tintfold_exe(dir.path(), {"big.bmp"}), "unlimited");
    const auto complete = read_file(dir / "big_8.bmp");

    fs::create_directory(dir / "full");
    fs::create_directory(dir / "setup");
    fs::create_directory(dir / "after");
    write_file(dir / "setup" / "big.bmp", picture);
    if (const std::string why = small_file_system_missing(dir.path(), in_namespace); !why.empty())
        GTEST_SKIP() << why;

    const std::string failed =
        "Saving as  big_8.bmp\nError saving file: write big_8.bmp: No space left on device\n"
        "Finished in <time>";
    for (const occupant o : every_occupant) {
        const std::string what = occupant_name(o) + " on a full file system";
        place(dir / "setup", o);
        for (const auto& entry : fs::directory_iterator(dir / "after")) fs::remove(entry.path());
        const tool_run run = run_tintfold_exe(dir.path(), {"big.bmp"}, in_namespace);
        expect_orderly(run, what);
        EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed) << what;
        expect_after_save(dir / "after", o, nullptr, what);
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

#if defined(TINTFOLD_SWAP_SHIM)
TEST(HostileOutput, AFifoSwappedForAFileBeforeItIsOpenedIsNotWrittenInto) {
    // Another program puts a regular file where the FIFO was, between the run's look at
    // the name and its open; on ext4 the file often takes the FIFO's number, so that
    // only its kind tells it from what was looked at.
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    ASSERT_EQ(::mkfifo((dir / "cat_8.bmp").c_str(), 0600), 0);
    const tool_run run = run_tintfold_exe(dir.path(), {"cat.bmp"},
                                          with_preloaded(TINTFOLD_SWAP_SHIM, {"TINTFOLD_SWAP=cat_8.bmp"}));
    expect_orderly(run, "swapped");
    const std::string failed =
        "Saving as  cat_8.bmp\nError saving file: open cat_8.bmp: Resource temporarily unavailable\n"
        "Finished in <time>";
    EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed);
    ASSERT_TRUE(fs::is_regular_file(dir / "cat_8.bmp")) << "the shim did not swap the FIFO";
    EXPECT_EQ(read_file(dir / "cat_8.bmp"), (std::vector<std::uint8_t>{'p', 'l', 'a', 'n', 't', 'e', 'd'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}
#endif

// The system's own words for a device node of `type` ('b' or 'c') made at `path`, or
// nothing when it was made.
std::string make_node(const fs::path& path, char type, dev_t device) {
    if (::mknod(path.c_str(), (type == 'b' ? S_IFBLK : S_IFCHR) | 0666, device) != 0)
        return std::strerror(errno);
    return {};
}

TEST(HostileOutput, AFullDiskIsReported) {
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    // The device itself at the output's name is written into, as a FIFO is.
    struct stat full {};
    ASSERT_EQ(::stat("/dev/full", &full), 0);
    if (const std::string why = make_node(dir / "cat_8.bmp", 'c', full.st_rdev); !why.empty())
        GTEST_SKIP() << "cannot make a device node here: " << why;
    const tool_run run = run_tintfold_exe(dir.path(), {"cat.bmp"});
    expect_orderly(run, "disk full");
    EXPECT_NE(
        run.out.find("Saving as  cat_8.bmp\nError saving file: write cat_8.bmp: No space left on device\n"),
        std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir / "cat_8.bmp")))
        << "only a regular file is replaced";
}

// A block device of our own: a loop device over a file of the test's, detached again
// when it goes.
class loop_device {
  public:
    explicit loop_device(const fs::path& backing) {
        const std::string command = "losetup --find --show " + backing.string() + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return;
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr) said_ = line;
        if (::pclose(pipe) == 0 && said_.starts_with("/dev/")) {
            while (!said_.empty() && said_.back() == '\n') said_.pop_back();
            path_ = said_;
        }
    }
    ~loop_device() {
        if (!path_.empty()) std::system(("losetup --detach " + path_.string()).c_str());
    }
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;

    // Empty when none could be set up; why() then says why.
    const fs::path& path() const { return path_; }
    const std::string& why() const { return said_; }

  private:
    fs::path path_;
    std::string said_;
};

// What stands at the output's name decides, looked at without following it: a link is
// replaced by the new file whatever it points to, and its target is never opened (a
// FIFO's reader gets nothing, a device's data stays); a block device node at the name
// itself is replaced too. Only a FIFO or a character device at the name itself is
// written into (above and in FifoAsOutputNeitherHangsNorSwallowsTheImage).
TEST(HostileOutput, ALinkOrABlockDeviceAtTheOutputsNameIsReplacedAndItsTargetNeverWritten) {
    temp_dir dir;
    write_file(dir / "p.bmp", cat_bmp());
    expect_orderly(run_tintfold_exe(dir.path(), {"p.bmp"}), "alone");
    const auto converted = read_file(dir / "p_8.bmp");
    fs::remove(dir / "p_8.bmp");
    const std::vector<std::uint8_t> disk(1 << 20, 0x77);
    write_file(dir / "disk.img", disk);
    write_file(dir / "other.bmp", older_bytes);
    std::vector<std::string> skipped;

    const bool root = ::geteuid() == 0;
    const loop_device loop(dir / "disk.img");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int fifo_reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);

    const struct {
        std::string what;
        std::function<std::string()> place;  // returns why it could not be placed
        std::function<void(const std::string&)> check_target;
    } cases[] = {
        {"a link to a block device",
         [&]() -> std::string {
             if (loop.path().empty()) return "no loop device: " + loop.why();
             fs::create_symlink(loop.path(), dir / "p_8.bmp");
             return {};
         },
         [&](const std::string& what) { EXPECT_EQ(read_file(dir / "disk.img"), disk) << what; }},
        {"a block device node at the name itself",
         [&]() -> std::string {
             if (loop.path().empty()) return "no loop device: " + loop.why();
             struct stat device {};
             if (::stat(loop.path().c_str(), &device) != 0) return "cannot look at " + loop.path().string();
             return make_node(dir / "p_8.bmp", 'b', device.st_rdev);
         },
         [&](const std::string& what) { EXPECT_EQ(read_file(dir / "disk.img"), disk) << what; }},
        {"a link to a character device",
         [&]() -> std::string {
             fs::create_symlink("/dev/full", dir / "p_8.bmp");
             return {};
         },
         [&](const std::string& what) { EXPECT_TRUE(fs::is_character_file("/dev/full")) << what; }},
        {"a link to a FIFO with a reader",
         [&]() -> std::string {
             fs::create_symlink("fifo", dir / "p_8.bmp");
             return {};
         },
         [&](const std::string& what) {
             // No writer has come: nothing to read (0, or -1 for "try again").
             std::uint8_t byte = 0;
             EXPECT_LE(::read(fifo_reader, &byte, 1), 0) << what << ": the FIFO was written into";
         }},
        {"a link to another user's file",
         [&]() -> std::string {
             if (!root) return "needs root, to give the file to another user";
             if (::chown((dir / "other.bmp").c_str(), 65534, 65534) != 0) return std::strerror(errno);
             fs::create_symlink("other.bmp", dir / "p_8.bmp");
             return {};
         },
         [&](const std::string& what) {
             EXPECT_EQ(read_file(dir / "other.bmp"), older_bytes) << what;
             struct stat other {};
             ASSERT_EQ(::stat((dir / "other.bmp").c_str(), &other), 0);
             EXPECT_EQ(other.st_uid, 65534u) << what;
         }},
    };
    for (const auto& c : cases) {
        if (const std::string why = c.place(); !why.empty()) {
            skipped.push_back(c.what + ": " + why);
            continue;
        }
        const tool_run run = run_tintfold_exe(dir.path(), {"p.bmp"});
        expect_orderly(run, c.what);
        EXPECT_EQ(mask_elapsed(run.out).find("Error"), std::string::npos) << c.what << ":\n" << run.out;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "p_8.bmp"))) << c.what;
        EXPECT_EQ(read_file(dir / "p_8.bmp"), converted) << c.what;
        c.check_target(c.what);
        fs::remove(dir / "p_8.bmp");
    }
    ::close(fifo_reader);
    if (!skipped.empty()) {
        std::string reasons;
        for (const auto& reason : skipped) reasons += reason + "; ";
        GTEST_SKIP() << "not tried: " << reasons;
    }
}

TEST(HostileOutput, AReadLeaseOnTheOlderOutputIsNeitherBrokenNorInTheWay) {
    temp_dir dir;
    write_file(dir / "p.bmp", cat_bmp());
    expect_orderly(run_tintfold_exe(dir.path(), {"p.bmp"}), "alone");
    const auto converted = read_file(dir / "p_8.bmp");
    write_file(dir / "p_8.bmp", older_bytes);
    // A lease broken would be told with SIGIO, which would end the test itself.
    const auto before = std::signal(SIGIO, SIG_IGN);
    const int held = ::open((dir / "p_8.bmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (::fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
        const int why = errno;
        ::close(held);
        std::signal(SIGIO, before);
        GTEST_SKIP() << "no lease here: " << std::strerror(why);
    }
    const tool_run run = run_tintfold_exe(dir.path(), {"p.bmp"});
    const int lease = ::fcntl(held, F_GETLEASE);
    ::close(held);
    std::signal(SIGIO, before);

    expect_orderly(run, "leased");
    EXPECT_EQ(mask_elapsed(run.out).find("Error"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir / "p_8.bmp"), converted);
    EXPECT_EQ(lease, F_RDLCK) << "the lease was broken";
}

}  // namespace
}  // namespace tintfold::testing
