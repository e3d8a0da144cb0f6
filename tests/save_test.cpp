// Saves that are interrupted, that collide with another run's, or that meet a file or
// folder the user may not write, run through the built executable. Whatever happens,
// the output's name holds either what it held before or the complete new image.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

void expect_finished(const tool_run& run, const std::string& what) {
    EXPECT_EQ(run.exit_status, 0) << what << ": signal " << run.signal;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << what << ":\n" << run.out;
    EXPECT_NE(run.out.find("Finished in "), std::string::npos) << what << ":\n" << run.out;
}

// Names in `folder` other than `expected`.
std::set<std::string> other_names(const fs::path& folder, const std::set<std::string>& expected) {
    std::set<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!expected.contains(name)) others.insert(name);
    }
    return others;
}

bool is_temporary_of(const std::string& name, const std::string& output) {
    return name.starts_with(output + ".tintfold-") && name.ends_with(".tmp");
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGKILL:
            return "SIGKILL";
    }
    return std::to_string(signal);
}

// A moment to interrupt a run at: a share of a whole undisturbed run from its start,
// or of its save from the moment it says "Saving as".
struct moment {
    bool from_saving;
    double share;
};

TEST(InterruptedSave, LeavesTheOlderOutputOrTheCompleteNewOne) {
    temp_dir dir;
    // At most 256 colours keep the conversion quick, under the sanitizers too, while
    // the output of half a megabyte keeps the save long enough to be hit.
    const int width = 800, height = 600;
    write_file(dir / "big.bmp", make_bmp24(width, height, random_pixels(width * height, 21, 200)));

    // How long a run and its save take on this machine at this moment, and what a
    // complete save writes.
    const auto started = steady_clock::now();
    tool_process undisturbed(dir.path(), {"big.bmp"});
    ASSERT_TRUE(undisturbed.wait_for("Saving as "));
    const auto saving = steady_clock::now();
    expect_finished(undisturbed.finish(), "undisturbed");
    const auto run_time = steady_clock::now() - started;
    const auto save_time = steady_clock::now() - saving;
    const auto complete = read_file(dir / "big_8.bmp");

    const std::vector<std::uint8_t> older(5000, 0x5A);
    const moment moments[] = {{false, 0.0}, {false, 0.2}, {false, 0.4}, {false, 0.6}, {false, 0.8},
                              {true, 0.0},  {true, 0.25}, {true, 0.5},  {true, 1.0}};
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        int ended_while_saving = 0;
        for (const moment& m : moments) {
            const std::string what = signal_name(signal) + (m.from_saving ? " at save + " : " at run + ") +
                                     std::to_string(m.share);
            write_file(dir / "big_8.bmp", older);
            const auto start = steady_clock::now();
            tool_process process(dir.path(), {"big.bmp"});
            const auto base = m.from_saving && process.wait_for("Saving as ") ? steady_clock::now() : start;
            std::this_thread::sleep_until(base + std::chrono::duration_cast<steady_clock::duration>(
                                                     (m.from_saving ? save_time : run_time) * m.share));
            process.send(signal);
            const tool_run run = process.finish();

            EXPECT_EQ(run.err, "") << what;
            const bool finished = run.exit_status == 0 && run.out.find("Finished in ") != std::string::npos;
            EXPECT_TRUE(finished || run.signal == signal) << what << ": status " << run.exit_status;
            if (!finished && run.out.find("Saving as ") != std::string::npos) ++ended_while_saving;
            ASSERT_TRUE(fs::exists(dir / "big_8.bmp")) << what;
            const auto now = read_file(dir / "big_8.bmp");
            EXPECT_TRUE(now == older || now == complete) << what << ": " << now.size() << " bytes";
            if (finished) {
                EXPECT_EQ(now, complete) << what;
            }

            // Nothing can clean up after SIGKILL, but what it leaves must say what it is.
            for (const auto& name : other_names(dir.path(), {"big.bmp", "big_8.bmp"})) {
                EXPECT_EQ(signal, SIGKILL) << what << ": " << name << " left behind";
                EXPECT_TRUE(is_temporary_of(name, "big_8.bmp")) << what << ": " << name;
                fs::remove(dir / name);
            }
        }
        EXPECT_GT(ended_while_saving, 0) << signal_name(signal) << " never reached a run in its save";
    }
}

TEST(InterruptedSave, AHangupTheRunWasStartedToIgnoreLetsItFinish) {
    temp_dir dir;
    write_file(dir / "big.bmp", make_bmp24(600, 400, random_pixels(600 * 400, 22, 100)));
    tool_process process(dir.path(), {"big.bmp"}, run_limits{.hangup_ignored = true});
    ASSERT_TRUE(process.wait_for("Saving as "));
    // Again and again, so that hangups reach the run before, while and after it
    // writes its temporary file.
    while (process.running()) {
        process.send(SIGHUP);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    expect_finished(process.finish(), "nohup");
    EXPECT_EQ(fs::file_size(dir / "big_8.bmp"), 54 + 4 * 100 + 600 * 400u);
    EXPECT_TRUE(other_names(dir.path(), {"big.bmp", "big_8.bmp"}).empty());
}

TEST(CollidingSaves, EachRunSavesAWholeImage) {
    // c.bmp and c.BMP both save as c_8.bmp: the name ends up with one whole image,
    // never one image's header and palette with the other's pixels.
    temp_dir dir;
    const int width = 700, height = 500;
    write_file(dir / "c.bmp", make_bmp24(width, height, random_pixels(width * height, 31, 250)));
    write_file(dir / "c.BMP", make_bmp24(width, height, random_pixels(width * height, 32, 90)));
    std::vector<std::vector<std::uint8_t>> alone;
    for (const std::string input : {"c.bmp", "c.BMP"}) {
        expect_finished(run_tintfold_exe(dir.path(), {input}), input);
        alone.push_back(read_file(dir / "c_8.bmp"));
    }
    ASSERT_NE(alone[0], alone[1]);

    for (int round = 0; round < 4; ++round) {
        fs::remove(dir / "c_8.bmp");
        tool_process first(dir.path(), {"c.bmp"});
        tool_process second(dir.path(), {"c.BMP"});
        expect_finished(first.finish(), "c.bmp, round " + std::to_string(round));
        expect_finished(second.finish(), "c.BMP, round " + std::to_string(round));
        const auto saved = read_file(dir / "c_8.bmp");
        EXPECT_TRUE(saved == alone[0] || saved == alone[1]) << "round " << round;
        EXPECT_TRUE(other_names(dir.path(), {"c.bmp", "c.BMP", "c_8.bmp"}).empty());
    }
}

// The process's file-creation mask for as long as it lives.
class mask_set {
  public:
    explicit mask_set(mode_t mask) : before_(::umask(mask)) {}
    ~mask_set() { ::umask(before_); }
    mask_set(const mask_set&) = delete;
    mask_set& operator=(const mask_set&) = delete;

  private:
    mode_t before_;
};

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

TEST(Permissions, DecideWhetherAndHowTheOutputIsReplaced) {
    // The tool runs without root, so that the modes below bind it; the bits for
    // others stand in for the owner's where the test itself runs as root.
    const mask_set plain(022);
    temp_dir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const auto picture = make_bmp24(9, 7, random_pixels(9 * 7, 41, 20));
    write_file(dir / "complete.bmp", picture);
    expect_finished(run_tintfold_exe(dir.path(), {"complete.bmp"}), "complete");
    const auto complete = read_file(dir / "complete_8.bmp");
    const std::vector<std::uint8_t> older{'o', 'l', 'd'};

    const struct {
        const char* what;
        unsigned folder_mode;
        int output_mode;  // -1: no output yet
        mode_t mask;
        std::string error;  // empty: the save succeeds
        unsigned mode_after;
    } cases[] = {
        {"an output the user may not write", 0777, 0444, 022,
         "Error saving file: open big_8.bmp: Permission denied\n", 0444},
        {"a folder that takes no new file", 0555, -1, 022,
         "Error saving file: open big_8.bmp: Permission denied\n", 0},
        {"a writable output in a folder that takes no new file, written in place", 0555, 0666, 022, "", 0666},
        {"an output whose permissions are kept", 0777, 0606, 022, "", 0606},
        {"a new output, made under the mask", 0777, -1, 027, "", 0640},
    };
    int row = 0;
    for (const auto& c : cases) {
        const fs::path folder = dir / ("case" + std::to_string(row++));
        fs::create_directory(folder);
        write_file(folder / "big.bmp", picture);
        if (c.output_mode >= 0) {
            write_file(folder / "big_8.bmp", older);
            fs::permissions(folder / "big_8.bmp", fs::perms(c.output_mode));
        }
        fs::permissions(folder, fs::perms(c.folder_mode));
        tool_run run;
        {
            const mask_set for_the_run(c.mask);
            run = run_tintfold_exe(folder, {"big.bmp"}, run_limits{.unprivileged = true});
        }
        fs::permissions(folder, fs::perms(0755));

        EXPECT_EQ(run.exit_status, 0) << c.what;
        EXPECT_EQ(run.err, "") << c.what;
        const std::string tail = "Saving as  big_8.bmp\n" + c.error + "Finished in <time>";
        EXPECT_EQ(tail_of(mask_elapsed(run.out), tail.size()), tail) << c.what;
        EXPECT_TRUE(other_names(folder, {"big.bmp", "big_8.bmp"}).empty()) << c.what;
        if (!c.error.empty() && c.output_mode < 0) {
            EXPECT_FALSE(fs::exists(folder / "big_8.bmp")) << c.what;
            continue;
        }
        EXPECT_EQ(read_file(folder / "big_8.bmp"), c.error.empty() ? complete : older) << c.what;
        EXPECT_EQ(mode_of(folder / "big_8.bmp"), fs::perms(c.mode_after)) << c.what;
    }
}

}  // namespace
}  // namespace tintfold::testing
