// Every call on the input that fails is reported as that call's failure, in the
// system's words, and ends the run with nothing saved; an interrupted or short read
// is retried. The failures are made by the preloaded fault shim
// (tests/fault_injection/fault_shim.c), which fails chosen occurrences of chosen calls.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bitmap/byte_source.h"
#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

// The input's calls in a run of the tool, in order: reads of the 14-byte file header,
// the 40-byte info header and then the pixel block (in.bmp below is one piece); fstat
// when the run opens the input and once more when it has read it; fcntl to read and
// then set the input's flags; lseek past a gap.
TEST(ReadFaults, AFailedCallOnTheInputIsReportedAsThatCall) {
    temp_dir dir;
    const auto pixels = random_pixels(37 * 23, 5);
    write_file(dir / "in.bmp", make_bmp24(37, 23, pixels));
    write_file(dir / "gap.bmp", make_bmp24(37, 23, pixels, 68));
    const std::string header_read = "In: in.bmp\nError loading image read in.bmp: Input/output error\n";
    const std::string after_headers = "In: in.bmp\nResolution: 37 x 23 x 24\nPadding: 1\n";
    const std::string after_census = after_headers + "Unique Colours: 851\nColours :  250\nPadding: 3\n";
    const struct {
        std::string input, faults, lines;
    } cases[] = {
        {"in.bmp", "read:1:EIO", header_read},
        // Inside the headers after a short read: what follows the failure is not zeros,
        // and the pixels must not be read from where the headers stopped.
        {"in.bmp", "read:1:short,read:2:EIO", header_read},
        {"in.bmp", "read:2:short,read:3:EIO", header_read},
        {"in.bmp", "read:3:EIO", after_headers + "Error loading image read in.bmp: Input/output error\n"},
        {"in.bmp", "read:3:ENOMEM",
         after_headers + "Error loading image read in.bmp: Cannot allocate memory\n"},
        {"in.bmp", "fstat:1:EIO", "In: in.bmp\nError loading image fstat in.bmp: Input/output error\n"},
        // The look after the read, which tells a changed file: not knowing is no change.
        {"in.bmp", "fstat:2:EIO", after_census + "Error loading image fstat in.bmp: Input/output error\n"},
        // Flags read from a failed F_GETFL would set every flag, O_DIRECT among them.
        {"in.bmp", "fcntl:1:EINVAL", "In: in.bmp\nError loading image fcntl in.bmp: Invalid argument\n"},
        {"in.bmp", "fcntl:2:EPERM",
         "In: in.bmp\nError loading image fcntl in.bmp: Operation not permitted\n"},
        {"gap.bmp", "lseek:1:EOVERFLOW",
         "In: gap.bmp\nResolution: 37 x 23 x 24\nPadding: 1\n"
         "Error loading image lseek gap.bmp: Value too large for defined data type\n"},
    };
    for (const auto& c : cases) {
        const std::string what = c.input + " with " + c.faults;
        const tool_run run = run_tintfold_exe(dir.path(), {c.input}, with_faults(c.faults));
        expect_orderly(run, what);
        EXPECT_EQ(run.out, opening_lines() + c.lines) << what;
        EXPECT_FALSE(fs::exists(dir / "in_8.bmp")) << what;
        EXPECT_FALSE(fs::exists(dir / "gap_8.bmp")) << what;
    }
}

// A descriptor that names no file: the look at it fails as the source is made, and
// then nothing arrives, whatever is asked.
TEST(ReadFaults, NothingArrivesAfterAFailure) {
    file_source source(platform::file_handle{-1});
    std::vector<std::uint8_t> bytes(64, 7);
    EXPECT_EQ(source.read(bytes), 0u);
    EXPECT_EQ(source.skip(10), 0u);
    EXPECT_EQ(source.failed_call(), source_call::status);
    EXPECT_EQ(source.last_error().message, std::strerror(EBADF));
}

// A gap that begins where the file ends is the end of the file, not a failed seek.
TEST(ReadFaults, AGapPastTheEndOfAFileIsItsEnd) {
    temp_dir dir;
    const auto image = make_bmp24(37, 23, random_pixels(37 * 23, 5), 68);
    write_file(dir / "in.bmp", std::vector<std::uint8_t>(image.begin(), image.begin() + 54));
    const tool_run run = run_tintfold_exe(dir.path(), {"in.bmp"});
    expect_orderly(run);
    EXPECT_EQ(run.out, opening_lines() +
                           "In: in.bmp\nResolution: 37 x 23 x 24\nPadding: 1\nError loading image EOF\n");
}

TEST(ReadFaults, AnInterruptedOrShortReadIsRetried) {
    temp_dir dir;
    write_file(dir / "in.bmp", make_bmp24(37, 23, random_pixels(37 * 23, 5)));
    const tool_run clean = run_tintfold_exe(dir.path(), {"in.bmp"});
    const auto converted = read_file(dir / "in_8.bmp");
    for (const std::string faults :
         {"read:1:EINTR", "read:1:short", "read:2:short,read:3:EINTR", "read:3:short,read:4:short"}) {
        fs::remove(dir / "in_8.bmp");
        const tool_run run = run_tintfold_exe(dir.path(), {"in.bmp"}, with_faults(faults));
        expect_orderly(run, faults);
        EXPECT_EQ(mask_elapsed(run.out), mask_elapsed(clean.out)) << faults;
        EXPECT_EQ(read_file(dir / "in_8.bmp"), converted) << faults;
    }
}

// A process whose environment is the bytes of `image` cut at its zeros: its
// /proc/PID/environ is then a regular file that says it holds 0 bytes and reads as
// the image followed by one zero.
class environment_holder {
  public:
    explicit environment_holder(const std::vector<std::uint8_t>& image) {
        std::vector<std::string> parts(1);
        for (const std::uint8_t byte : image) {
            if (byte == 0) {
                parts.emplace_back();
            } else {
                parts.back() += static_cast<char>(byte);
            }
        }
        std::vector<char*> environment;
        for (auto& part : parts) environment.push_back(part.data());
        environment.push_back(nullptr);
        char sleep_path[] = "/bin/sleep";
        char seconds[] = "120";
        char* arguments[] = {sleep_path, seconds, nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execve(sleep_path, arguments, environment.data());
            ::_exit(127);
        }
    }
    // A failed fork leaves -1, which kill() would take for every process there is.
    ~environment_holder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    environment_holder(const environment_holder&) = delete;
    environment_holder& operator=(const environment_holder&) = delete;

    fs::path file() const { return "/proc/" + std::to_string(pid_) + "/environ"; }

  private:
    pid_t pid_ = -1;
};

TEST(ReadFaults, AFileThatSaysItHoldsNothingIsReadToItsEnd) {
    temp_dir dir;
    const auto image = make_bmp24(37, 23, random_pixels(37 * 23, 5), 68);
    write_file(dir / "plain.bmp", image);
    const tool_run plain = run_tintfold_exe(dir.path(), {"plain.bmp"});
    const environment_holder holder(image);
    // Until the child has started the program, its environment is the test's.
    std::vector<std::uint8_t> held = image;
    held.push_back(0);
    for (int wait = 0; wait < 500 && read_file(holder.file()) != held; ++wait) ::usleep(10'000);
    ASSERT_EQ(read_file(holder.file()), held);
    ASSERT_EQ(fs::file_size(holder.file()), 0u);
    fs::create_symlink(holder.file(), dir / "proc.bmp");

    const tool_run run = run_tintfold_exe(dir.path(), {"proc.bmp"});
    expect_orderly(run);
    std::string expected = mask_elapsed(plain.out);
    expected.replace(expected.find("In: plain.bmp"), 13, "In: proc.bmp");
    expected.replace(expected.find("Saving as  plain_8.bmp"), 22, "Saving as  proc_8.bmp");
    EXPECT_EQ(mask_elapsed(run.out), expected);
    EXPECT_EQ(read_file(dir / "proc_8.bmp"), read_file(dir / "plain_8.bmp"));
}

}  // namespace
}  // namespace tintfold::testing
