// What the system around a run takes from it, run through the built executable:
// standard output closed, few file descriptors, the output's folder gone before the
// save, names as long as a folder takes. The run still ends in order, saves whole or
// not at all, and says why not.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

run_limits in_shell(const std::string& set_up) {
    return run_limits{.wrapper = {"/bin/sh", "-c", set_up + " && exec \"$@\"", "sh"}};
}

// Names in `folder` other than `expected`.
std::vector<std::string> others_in(const fs::path& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
    }
    return others;
}

TEST(HostileEnvironment, WithStandardOutputClosedTheRunStillSaves) {
    temp_dir dir;
    write_file(dir / "in.bmp", make_bmp24(37, 23, random_pixels(37 * 23, 5)));
    expect_orderly(run_tintfold_exe(dir.path(), {"in.bmp"}));
    const auto converted = read_file(dir / "in_8.bmp");
    fs::remove(dir / "in_8.bmp");
    // The input then opens as descriptor 1, where no line must land.
    const tool_run run = run_tintfold_exe(dir.path(), {"in.bmp"}, in_shell("exec >&-"));
    expect_orderly(run);
    EXPECT_EQ(read_file(dir / "in_8.bmp"), converted);
    EXPECT_EQ(read_file(dir / "in.bmp"), make_bmp24(37, 23, random_pixels(37 * 23, 5)));
}

TEST(HostileEnvironment, FewFileDescriptorsEndTheRunInOrder) {
    if (tool_is_emulated()) GTEST_SKIP() << "the emulator's own descriptors come out of the same limit";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own out of the same limit";
#endif
    temp_dir dir;
    write_file(dir / "in.bmp", make_bmp24(37, 23, random_pixels(37 * 23, 5)));
    expect_orderly(run_tintfold_exe(dir.path(), {"in.bmp"}));
    const auto converted = read_file(dir / "in_8.bmp");
    const std::string save_failed =
        "Error saving file: open in_8.bmp: Too many open files\nFinished in <time>";
    bool refused = false, finished = false;
    // Standard input, output and error take three, and the system's loader a fourth
    // while it loads the program; then the input, the output's folder, a second hold
    // of it and the temporary file.
    for (int limit = 4; limit <= 10; ++limit) {
        fs::remove(dir / "in_8.bmp");
        const std::string what = "ulimit -n " + std::to_string(limit);
        const tool_run run = run_tintfold_exe(dir.path(), {"in.bmp"}, in_shell(what));
        // The system's loader refuses before any of the tool's code runs.
        if (run.exit_status == 127 && run.out.empty()) continue;
        expect_orderly(run, what);
        const std::string out = mask_elapsed(run.out);
        // Where the input cannot be opened either: a static program takes no
        // descriptor to load, so it starts where the loader refuses, and a coverage
        // build's runtime holds descriptors of its own.
        if (out.ends_with("\nThere was a problem opening the file!\n")) {
            EXPECT_FALSE(fs::exists(dir / "in_8.bmp")) << what;
        } else if (out.ends_with(save_failed)) {
            refused = true;
            EXPECT_FALSE(fs::exists(dir / "in_8.bmp")) << what;
        } else {
            ASSERT_TRUE(out.ends_with("Saving as  in_8.bmp\nFinished in <time>")) << what << ":\n" << run.out;
            EXPECT_EQ(read_file(dir / "in_8.bmp"), converted) << what;
            finished = true;
        }
        EXPECT_EQ(others_in(dir.path(), {"in.bmp", "in_8.bmp"}), std::vector<std::string>{}) << what;
    }
    EXPECT_TRUE(refused && finished);
}

// The input stays where it is; only the folder that the output goes to, which holds a
// link to it, is removed while the run reads.
TEST(HostileEnvironment, AnOutputFolderRemovedBeforeTheSaveIsReported) {
    temp_dir dir;
    const int width = 1000, height = 750;
    write_file(dir / "big.bmp", make_bmp24(width, height, random_pixels(width * height, 11, 3000)));
    bool reported = false;
    for (int attempt = 0; attempt < 5 && !reported; ++attempt) {
        const std::string what = "try " + std::to_string(attempt);
        fs::create_directory(dir / "sub");
        fs::create_symlink("../big.bmp", dir / "sub" / "in.bmp");
        tool_process process(dir.path(), {"sub/in.bmp"});
        ASSERT_TRUE(process.wait_for("In: sub/in.bmp\n")) << what;
        process.pause();
        fs::remove_all(dir / "sub");
        process.resume();
        const tool_run run = process.finish();
        expect_orderly(run, what);
        // Held only after its save, the run converted into the folder before it went.
        reported = !mask_elapsed(run.out).ends_with("Saving as  sub/in_8.bmp\nFinished in <time>");
        if (reported) {
            EXPECT_TRUE(mask_elapsed(run.out).ends_with(
                "Saving as  sub/in_8.bmp\nError saving file: open sub/in_8.bmp: No such file or directory\n"
                "Finished in <time>"))
                << what << ":\n"
                << run.out;
        }
        fs::remove_all(dir / "sub");
    }
    EXPECT_TRUE(reported) << "no run was held before its save";
    EXPECT_EQ(others_in(dir.path(), {"big.bmp"}), std::vector<std::string>{});
}

// A temporary file's name keeps at most 200 bytes of the output's, cut between
// characters; an output name longer than a folder takes is the system's to refuse.
TEST(HostileEnvironment, NamesAsLongAsAFolderTakesSaveOrAreRefusedInTheSystemsWords) {
    temp_dir dir;
    const auto image = make_bmp24(7, 3, random_pixels(21, 3));
    write_file(dir / "in.bmp", image);
    expect_orderly(run_tintfold_exe(dir.path(), {"in.bmp"}));
    const auto converted = read_file(dir / "in_8.bmp");
    const std::string e_acute = "\xc3\xa9";
    const struct {
        std::string stem;  // the input is this and ".bmp", the output this and "_8.bmp"
        bool saved;
    } cases[] = {
        {std::string(202, 'a'), true},                                // a 206-byte name
        {std::string(199, 'b') + e_acute + e_acute + e_acute, true},  // cut inside the é at byte 200
        {std::string(247, 'c'), true},                                // 251 bytes, and 253 for the output
        {std::string(249, 'd'), true},                                // the output takes all 255
        {std::string(250, 'e'), false},                               // 254 bytes, and 256 for the output
        {std::string(251, 'f'), false},                               // 255 bytes, the longest name there is
    };
    for (const auto& c : cases) {
        const std::string input = c.stem + ".bmp", output = c.stem + "_8.bmp";
        write_file(dir / input, image);
        const tool_run run = run_tintfold_exe(dir.path(), {input});
        expect_orderly(run, input);
        if (c.saved) {
            EXPECT_TRUE(mask_elapsed(run.out).ends_with("Saving as  " + output + "\nFinished in <time>"))
                << input.size() << ":\n"
                << run.out;
            EXPECT_EQ(read_file(dir / output), converted) << input.size();
            // Over an older output, through a temporary file with a name of its own.
            write_file(dir / output, {1, 2, 3});
            const tool_run again = run_tintfold_exe(dir.path(), {input});
            expect_orderly(again, input);
            EXPECT_EQ(read_file(dir / output), converted) << input.size() << " over an older output";
            fs::remove(dir / output);
        } else {
            EXPECT_TRUE(mask_elapsed(run.out).ends_with("Error saving file: open " + output +
                                                        ": File name too long\nFinished in <time>"))
                << input.size() << ":\n"
                << run.out;
        }
        fs::remove(dir / input);
        EXPECT_EQ(others_in(dir.path(), {"in.bmp", "in_8.bmp"}), std::vector<std::string>{}) << input.size();
    }
}

}  // namespace
}  // namespace tintfold::testing
