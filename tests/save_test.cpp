// Saves that are interrupted, that collide with another run's, or that meet a file or
// folder the user may not write, run through the built executable. Whatever happens,
// the output's name holds either what it held before or the complete new image.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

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

// Tells when a file whose name begins with a given text is created in a folder.
class creation_watch {
  public:
    explicit creation_watch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE) < 0) {
            throw std::runtime_error("cannot watch " + folder.string());
        }
    }
    ~creation_watch() { ::close(fd_); }
    creation_watch(const creation_watch&) = delete;
    creation_watch& operator=(const creation_watch&) = delete;

    // The name, once created; empty when nothing of the kind came within a minute,
    // which only a run that never gets there lets happen.
    std::string wait_for(const std::string& beginning) {
        alignas(inotify_event) char buffer[4096];
        while (true) {
            pollfd watch{fd_, POLLIN, 0};
            if (::poll(&watch, 1, 60'000) <= 0) return {};
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (name.starts_with(beginning)) return name;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
};

// A moment of a run to interrupt it at: once it has printed a line, or once its save
// has created the temporary file.
struct moment {
    std::string what;
    std::string line;  // empty: at the temporary file
};

const moment moments[] = {{"after opening", "In: "},
                          {"after the census", "Unique Colours: "},
                          {"at \"Saving as\"", "Saving as "},
                          {"with the temporary file written", ""}};

struct interrupted {
    tool_run run;
    bool in_save = false;  // held while its temporary file was there
};

// Runs the tool on big.bmp in `dir`, holds it (SIGSTOP) at `when`, sends `signal` and
// lets it go on. Held at the temporary file, the run is tried again, a few times,
// until the hold finds the file still there, not yet renamed.
interrupted interrupt_run(const fs::path& dir, const moment& when, int signal) {
    interrupted result;
    for (int attempt = 0; attempt < 5; ++attempt) {
        creation_watch watch(dir);
        tool_process process(dir, {"big.bmp"});
        if (when.line.empty()) {
            const std::string temporary = watch.wait_for("big_8.bmp.tintfold-");
            process.pause();
            result.in_save = !temporary.empty() && fs::exists(dir / temporary);
        } else {
            process.wait_for(when.line);
            process.pause();
        }
        process.send(signal);
        process.resume();
        result.run = process.finish();
        if (result.in_save || !when.line.empty()) break;
    }
    return result;
}

const std::vector<std::uint8_t> older_image(5000, 0x5A);

TEST(InterruptedSave, LeavesTheOlderOutputOrTheCompleteNewOne) {
    temp_dir dir;
    // At most 256 colours keep the conversion quick, under the sanitizers too, while
    // the output of half a megabyte keeps the save long enough to be held in.
    const int width = 800, height = 600;
    write_file(dir / "big.bmp", make_bmp24(width, height, random_pixels(width * height, 21, 200)));
    expect_finished(run_tintfold_exe(dir.path(), {"big.bmp"}), "undisturbed");
    const auto complete = read_file(dir / "big_8.bmp");

    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        for (const moment& m : moments) {
            const std::string what = signal_name(signal) + " " + m.what;
            write_file(dir / "big_8.bmp", older_image);
            const interrupted result = interrupt_run(dir.path(), m, signal);
            const tool_run& run = result.run;

            // A hold that came late finds the run further on, or finished.
            EXPECT_EQ(run.err, "") << what;
            const bool finished = run.exit_status == 0 && run.out.find("Finished in ") != std::string::npos;
            EXPECT_TRUE(finished || run.signal == signal) << what << ": status " << run.exit_status;
            ASSERT_TRUE(fs::exists(dir / "big_8.bmp")) << what;
            const auto now = read_file(dir / "big_8.bmp");
            EXPECT_TRUE(now == older_image || now == complete) << what << ": " << now.size() << " bytes";
            if (finished) {
                EXPECT_EQ(now, complete) << what;
            }
            if (m.line.empty()) {
                EXPECT_TRUE(result.in_save) << what << ": never held in the save";
                EXPECT_EQ(run.signal, signal) << what;
            }
            // Nothing can clean up after SIGKILL, but what it leaves must say what it is.
            for (const auto& name : other_names(dir.path(), {"big.bmp", "big_8.bmp"})) {
                EXPECT_EQ(signal, SIGKILL) << what << ": " << name << " left behind";
                EXPECT_TRUE(is_temporary_of(name, "big_8.bmp")) << what << ": " << name;
                fs::remove(dir / name);
            }
        }
    }
    // And a run left alone saves the complete image over the older one.
    write_file(dir / "big_8.bmp", older_image);
    expect_finished(run_tintfold_exe(dir.path(), {"big.bmp"}), "undisturbed over the older output");
    EXPECT_EQ(read_file(dir / "big_8.bmp"), complete);
}

TEST(InterruptedSave, EverySignalThatEndsTheRunTakesTheTemporaryFileWithIt) {
    temp_dir dir;
    write_file(dir / "big.bmp", make_bmp24(800, 600, random_pixels(800 * 600, 23, 200)));
    expect_finished(run_tintfold_exe(dir.path(), {"big.bmp"}), "undisturbed");
    const auto complete = read_file(dir / "big_8.bmp");
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGIO};
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
    signals.push_back(SIGRTMIN);
    // An emulator keeps the last real-time signals for itself.
    if (!tool_is_emulated()) signals.push_back(SIGRTMAX);
    for (const int signal : signals) {
        const std::string what = "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
        write_file(dir / "big_8.bmp", older_image);
        const interrupted result = interrupt_run(dir.path(), moments[std::size(moments) - 1], signal);
        EXPECT_TRUE(result.in_save) << what << ": never held in the save";
        EXPECT_EQ(result.run.signal, signal) << what << ": status " << result.run.exit_status;
        // Held inside the rename, which signals wait for, the run ends with the new image.
        const auto now = read_file(dir / "big_8.bmp");
        EXPECT_TRUE(now == older_image || now == complete) << what << ": " << now.size() << " bytes";
        EXPECT_EQ(other_names(dir.path(), {"big.bmp", "big_8.bmp"}), std::set<std::string>{}) << what;
        for (const auto& name : other_names(dir.path(), {"big.bmp", "big_8.bmp"})) fs::remove(dir / name);
    }
}

TEST(InterruptedSave, AHangupTheRunWasStartedToIgnoreLetsItFinish) {
    temp_dir dir;
    write_file(dir / "big.bmp", make_bmp24(600, 400, random_pixels(600 * 400, 22, 100)));
    // Hangups before the save, as it begins and while its temporary file is there. An
    // older output stands, so that the save makes a temporary file of that name.
    for (const moment& m : moments) {
        write_file(dir / "big_8.bmp", older_image);
        creation_watch watch(dir.path());
        tool_process process(dir.path(), {"big.bmp"}, run_limits{.hangup_ignored = true});
        if (m.line.empty()) {
            ASSERT_FALSE(watch.wait_for("big_8.bmp.tintfold-").empty()) << m.what;
        } else {
            ASSERT_TRUE(process.wait_for(m.line)) << m.what;
        }
        process.pause();
        process.send(SIGHUP);
        process.resume();
        process.send(SIGHUP);
        expect_finished(process.finish(), "nohup, " + m.what);
        EXPECT_EQ(fs::file_size(dir / "big_8.bmp"), 54 + 4 * 100 + 600 * 400u) << m.what;
        EXPECT_TRUE(other_names(dir.path(), {"big.bmp", "big_8.bmp"}).empty()) << m.what;
    }
}

TEST(CollidingSaves, EachRunSavesAWholeImage) {
    // c.bmp and c.BMP both save as c_8.bmp.
    temp_dir dir;
    const int width = 700, height = 500;
    write_file(dir / "c.bmp", make_bmp24(width, height, random_pixels(width * height, 31, 250)));
    write_file(dir / "c.BMP", make_bmp24(width, height, random_pixels(width * height, 32, 90)));
    expect_colliding_saves_each_whole(dir.path(), "c.bmp", "c.BMP", "c_8.bmp", expect_finished);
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

// Opens the test's folder to everyone, as a run with `unprivileged` needs; false where a
// folder above it keeps others out all the same.
bool open_to_anyone(const temp_dir& dir) {
    fs::permissions(dir.path(), fs::perms(0755));
    return reachable_by_anyone(dir.path());
}

TEST(Permissions, DecideWhetherAndHowTheOutputIsReplaced) {
    // The tool runs without root, so that the modes below bind it; the bits for
    // others stand in for the owner's where the test itself runs as root.
    const mask_set plain(022);
    temp_dir dir;
    if (!open_to_anyone(dir)) GTEST_SKIP() << dir.path() << " lies where not everyone can reach it";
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
        {"a writable output in a folder that takes no new file", 0555, 0666, 022,
         "Error saving file: open big_8.bmp: Permission denied\n", 0666},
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

// What stands at the output's name when a save begins, and whether the folder takes
// a new file. An older output is replaced whole or left as it was, links at its name
// are replaced or left, and the files they point to, the input among them, are never
// written.
enum class occupant {
    nothing,
    older_output,
    symbolic_link_to_input,
    hard_link_to_input,
    symbolic_link,
    hard_link
};

const struct {
    occupant kind;
    const char* what;
} occupants[] = {{occupant::nothing, "nothing"},
                 {occupant::older_output, "an older output"},
                 {occupant::symbolic_link_to_input, "a symbolic link to the input"},
                 {occupant::hard_link_to_input, "a hard link to the input"},
                 {occupant::symbolic_link, "a symbolic link to another file"},
                 {occupant::hard_link, "a hard link to another file"}};

const std::vector<std::uint8_t> other_bytes(100, 0xEE);

// Sets up `folder` for a save of big.bmp (`input`) over `o`; keep.bmp is the other file.
// Everything may be written by anyone, so that only the folder's state holds a run back.
void place(const fs::path& folder, occupant o, const std::vector<std::uint8_t>& input) {
    fs::create_directories(folder);
    write_file(folder / "big.bmp", input);
    if (o == occupant::older_output) write_file(folder / "big_8.bmp", older_image);
    if (o == occupant::symbolic_link || o == occupant::hard_link)
        write_file(folder / "keep.bmp", other_bytes);
    if (o == occupant::symbolic_link_to_input) fs::create_symlink("big.bmp", folder / "big_8.bmp");
    if (o == occupant::hard_link_to_input) fs::create_hard_link(folder / "big.bmp", folder / "big_8.bmp");
    if (o == occupant::symbolic_link) fs::create_symlink("keep.bmp", folder / "big_8.bmp");
    if (o == occupant::hard_link) fs::create_hard_link(folder / "keep.bmp", folder / "big_8.bmp");
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms(0666));
    }
}

// `folder` after the save: the new image where `saved`, else the name as it was, and
// the input and the other file byte for byte as they were, with no other file.
void expect_after_save(const fs::path& folder, occupant o, const std::vector<std::uint8_t>& input,
                       const std::vector<std::uint8_t>* saved, const std::string& what) {
    const bool other = o == occupant::symbolic_link || o == occupant::hard_link;
    std::set<std::string> wanted{"big.bmp"};
    if (saved != nullptr || o != occupant::nothing) wanted.insert("big_8.bmp");
    if (other) wanted.insert("keep.bmp");
    EXPECT_EQ(other_names(folder, {}), wanted) << what;
    EXPECT_EQ(read_file(folder / "big.bmp"), input) << what;
    if (other) {
        EXPECT_EQ(read_file(folder / "keep.bmp"), other_bytes) << what;
    }
    if (saved != nullptr) {
        EXPECT_FALSE(fs::is_symlink(folder / "big_8.bmp")) << what;
        EXPECT_EQ(read_file(folder / "big_8.bmp"), *saved) << what;
        EXPECT_EQ(fs::hard_link_count(folder / "big.bmp"), 1u) << what;
        return;
    }
    switch (o) {
        case occupant::nothing:
            break;
        case occupant::older_output:
            EXPECT_EQ(read_file(folder / "big_8.bmp"), older_image) << what;
            break;
        case occupant::symbolic_link_to_input:
            EXPECT_EQ(fs::read_symlink(folder / "big_8.bmp"), "big.bmp") << what;
            break;
        case occupant::symbolic_link:
            EXPECT_EQ(fs::read_symlink(folder / "big_8.bmp"), "keep.bmp") << what;
            break;
        case occupant::hard_link_to_input:
            EXPECT_TRUE(fs::equivalent(folder / "big_8.bmp", folder / "big.bmp")) << what;
            break;
        case occupant::hard_link:
            EXPECT_TRUE(fs::equivalent(folder / "big_8.bmp", folder / "keep.bmp")) << what;
            break;
    }
}

TEST(SaveOccupants, AnOlderOutputIsReplacedWholeOrLeftAndNoLinkIsWrittenThrough) {
    temp_dir dir;
    const auto input = make_bmp24(64, 48, random_pixels(64 * 48, 51, 100));
    write_file(dir / "alone.bmp", input);
    expect_finished(run_tintfold_exe(dir.path(), {"alone.bmp"}), "alone");
    const auto complete = read_file(dir / "alone_8.bmp");
    std::vector<std::string> skipped;

    // Writable, and, run by a user who may write every file but not the folder.
    for (const bool writable : {true, false}) {
        if (!writable && !reachable_by_anyone(dir.path())) {
            skipped.push_back("a folder the user may not write: " + dir.path().string() + " is out of reach");
            continue;
        }
        for (const auto& o : occupants) {
            const std::string what =
                std::string(o.what) + (writable ? ", writable folder" : ", folder not writable");
            const fs::path folder =
                dir / (std::string(writable ? "w" : "r") + std::to_string(static_cast<int>(o.kind)));
            place(folder, o.kind, input);
            fs::permissions(folder, fs::perms(writable ? 0777 : 0555));
            const tool_run run = run_tintfold_exe(folder, {"big.bmp"}, run_limits{.unprivileged = !writable});
            fs::permissions(folder, fs::perms(0755));
            expect_orderly(run, what);
            if (writable) {
                EXPECT_EQ(mask_elapsed(run.out).find("Error"), std::string::npos) << what << ":\n" << run.out;
                expect_after_save(folder, o.kind, input, &complete, what);
            } else {
                const std::string failed =
                    "Saving as  big_8.bmp\nError saving file: open big_8.bmp: "
                    "Permission denied\nFinished in <time>";
                EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed) << what;
                expect_after_save(folder, o.kind, input, nullptr, what);
            }
        }
    }

    // A small file system with no inode left.
    const run_limits in_namespace = in_small_file_system(
        "size=4m,nr_inodes=32", "i=0; while touch full/filler$i 2>/dev/null; do i=$((i+1)); done",
        "rm full/filler*");
    for (const std::string sub : {"full", "setup", "after"}) fs::create_directory(dir / sub);
    if (const std::string why = small_file_system_missing(dir.path(), in_namespace); !why.empty()) {
        skipped.push_back("a folder with no inode left: " + why);
    } else {
        for (const auto& o : occupants) {
            const std::string what = std::string(o.what) + ", no inode left";
            for (const std::string sub : {"full", "setup", "after"}) {
                fs::remove_all(dir / sub);
                fs::create_directory(dir / sub);
            }
            place(dir / "setup", o.kind, input);
            const tool_run run = run_tintfold_exe(dir.path(), {"big.bmp"}, in_namespace);
            expect_orderly(run, what);
            const std::string failed =
                "Saving as  big_8.bmp\nError saving file: open big_8.bmp: "
                "No space left on device\nFinished in <time>";
            EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed) << what;
            expect_after_save(dir / "after", o.kind, input, nullptr, what);
        }
    }
    if (!skipped.empty()) {
        std::string reasons;
        for (const auto& reason : skipped) reasons += reason + "; ";
        GTEST_SKIP() << "not tried: " << reasons;
    }
}

// A folder path reached through a descriptor, so that the test can work with files
// whose whole path is longer than the system lets a path be.
class deep_folder {
  public:
    // Folders of `length`-byte names, `depth` deep, under `base`.
    deep_folder(const fs::path& base, int depth, std::size_t length) {
        fds_.push_back(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int level = 0; level < depth; ++level) {
            const std::string name(length, static_cast<char>('a' + level % 26));
            if (::mkdirat(fds_.back(), name.c_str(), 0755) != 0) throw std::runtime_error("mkdirat failed");
            fds_.push_back(::openat(fds_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            names_.push_back(name);
            relative_ += name + "/";
        }
    }
    ~deep_folder() {
        // From the bottom up, each folder emptied through its own descriptor.
        for (std::size_t level = fds_.size(); level-- > 0;) {
            for (const auto& entry : fs::directory_iterator(at(level)))
                ::unlinkat(fds_[level], entry.path().filename().c_str(), 0);
            if (level > 0) ::unlinkat(fds_[level - 1], names_[level - 1].c_str(), AT_REMOVEDIR);
            ::close(fds_[level]);
        }
    }
    deep_folder(const deep_folder&) = delete;
    deep_folder& operator=(const deep_folder&) = delete;

    // The path of the deepest folder from `base`, ending in a separator.
    const std::string& relative() const { return relative_; }
    // A short path to the deepest folder, or to one at `level`.
    fs::path path() const { return at(fds_.size() - 1); }

  private:
    fs::path at(std::size_t level) const { return "/proc/self/fd/" + std::to_string(fds_[level]); }
    std::vector<int> fds_;
    std::vector<std::string> names_;
    std::string relative_;
};

TEST(SaveDeepPaths, AnOutputPathOfMoreThan4000BytesIsSavedWhole) {
    temp_dir dir;
    if (!fs::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "no /proc/self/fd to reach the deep folder through";
    // 20 folders of 200 bytes and a 60-byte name: the input's path has 4084 bytes, the
    // output's 4086, within the 4096 a path may take; the temporary file's would have
    // 4108, were it named by its path.
    const deep_folder deep(dir.path(), 20, 200);
    const std::string name(60, 'p');
    const std::string input = deep.relative() + name + ".bmp";
    ASSERT_EQ(input.size(), 4084u);
    const auto picture = make_bmp24(64, 48, random_pixels(64 * 48, 52, 100));
    write_file(dir / "short.bmp", picture);
    expect_finished(run_tintfold_exe(dir.path(), {"short.bmp"}), "short path");
    const auto complete = read_file(dir / "short_8.bmp");

    write_file(deep.path() / (name + ".bmp"), picture);
    const fs::path output = deep.path() / (name + "_8.bmp");
    // No older output; an older output; an older output and a file-size limit that
    // stops the write half-way, which must leave the older output as it was.
    for (const int round : {0, 1, 2}) {
        const std::string what = round == 0   ? "new output"
                                 : round == 1 ? "over an older output"
                                              : "write fails";
        if (round > 0) write_file(output, older_image);
        const tool_run run =
            run_tintfold_exe(dir.path(), {input}, run_limits{.file_size_bytes = round == 2 ? 1000 : -1});
        expect_orderly(run, what);
        if (round < 2) {
            EXPECT_NE(run.out.find("Saving as  " + deep.relative() + name + "_8.bmp\nFinished in "),
                      std::string::npos)
                << what << ":\n"
                << run.out;
            EXPECT_EQ(read_file(output), complete) << what;
        } else {
            EXPECT_NE(run.out.find(name + "_8.bmp: File too large\nFinished in "), std::string::npos)
                << what << ":\n"
                << run.out;
            EXPECT_EQ(read_file(output), older_image) << what;
        }
        EXPECT_EQ(other_names(deep.path(), {}), (std::set<std::string>{name + ".bmp", name + "_8.bmp"}))
            << what;
    }
}

TEST(Permissions, ARenameRefusedInAStickyFolderSaysRename) {
    // Another user's output, writable by all, in a folder anyone may add to but where
    // only a file's owner may rename it away (as /tmp).
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own the output as another user than the run";
    temp_dir dir;
    if (!reachable_by_anyone(dir.path()))
        GTEST_SKIP() << dir.path() << " lies where not everyone can reach it";
    write_file(dir / "big.bmp", make_bmp24(9, 7, random_pixels(9 * 7, 53, 20)));
    write_file(dir / "big_8.bmp", older_image);
    fs::permissions(dir / "big.bmp", fs::perms(0644));
    fs::permissions(dir / "big_8.bmp", fs::perms(0666));
    fs::permissions(dir.path(), fs::perms(01777));
    const tool_run run = run_tintfold_exe(dir.path(), {"big.bmp"}, run_limits{.unprivileged = true});
    fs::permissions(dir.path(), fs::perms(0755));
    expect_orderly(run, "sticky");
    const std::string failed =
        "Saving as  big_8.bmp\nError saving file: rename big_8.bmp: Operation not permitted\nFinished in "
        "<time>";
    EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed);
    EXPECT_EQ(read_file(dir / "big_8.bmp"), older_image);
    EXPECT_EQ(other_names(dir.path(), {"big.bmp", "big_8.bmp"}), std::set<std::string>{});
}

// Another user who watches the folder and tries to open every file made in it for
// reading, from a process of its own, for as long as it lives; counts the files it
// got open.
class watching_user {
  public:
    explicit watching_user(const fs::path& folder) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string folder_name = folder.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            const int watch = ::inotify_init1(IN_CLOEXEC);
            if (watch < 0 || ::inotify_add_watch(watch, folder_name.c_str(), IN_CREATE) < 0) ::_exit(3);
            if (::write(ends[1], "w", 1) != 1) ::_exit(4);  // watching now
            alignas(inotify_event) char buffer[4096];
            while (true) {
                const ssize_t n = ::read(watch, buffer, sizeof buffer);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->len == 0) continue;
                    const std::string path = folder_name + "/" + event->name;
                    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        ::close(fd);
                        if (::write(ends[1], "o", 1) != 1) ::_exit(5);
                    }
                }
            }
        }
        ::close(ends[1]);
        report_ = ends[0];
        char ready = 0;
        if (pid_ < 0 || ::read(report_, &ready, 1) != 1)
            throw std::runtime_error("the watcher did not start");
    }
    ~watching_user() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(report_);
    }
    watching_user(const watching_user&) = delete;
    watching_user& operator=(const watching_user&) = delete;

    // Files opened so far.
    int opened() {
        int count = 0;
        pollfd ready{report_, POLLIN, 0};
        char byte = 0;
        while (::poll(&ready, 1, 0) > 0 && ::read(report_, &byte, 1) == 1) count += byte == 'o';
        return count;
    }

  private:
    pid_t pid_ = -1;
    int report_ = -1;
};

TEST(SavePrivacy, AnotherUserWatchingTheFolderNeverOpensAPrivateImage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to watch as another user";
    const mask_set plain(022);
    temp_dir dir;
    if (!open_to_anyone(dir)) GTEST_SKIP() << dir.path() << " lies where not everyone can reach it";
    write_file(dir / "p.bmp", make_bmp24(64, 48, random_pixels(64 * 48, 61, 100)));
    write_file(dir / "p_8.bmp", older_image);
    fs::permissions(dir / "p_8.bmp", fs::perms(0600));
    watching_user watcher(dir.path());
    // The window the watcher races for is short; many runs give it many chances.
    for (int run = 0; run < 100; ++run) {
        expect_finished(run_tintfold_exe(dir.path(), {"p.bmp"}), "run " + std::to_string(run));
    }
    EXPECT_EQ(mode_of(dir / "p_8.bmp"), fs::perms(0600));
    EXPECT_EQ(watcher.opened(), 0);
}

TEST(SaveOwner, RootConvertingAUsersPrivateOutputLeavesItTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to convert another user's file";
    temp_dir dir;
    write_file(dir / "p.bmp", make_bmp24(9, 7, random_pixels(9 * 7, 62, 20)));
    write_file(dir / "p_8.bmp", older_image);
    ASSERT_EQ(::chown((dir / "p_8.bmp").c_str(), 65534, 65534), 0);
    fs::permissions(dir / "p_8.bmp", fs::perms(0600));
    expect_finished(run_tintfold_exe(dir.path(), {"p.bmp"}), "as root");
    struct stat after {};
    ASSERT_EQ(::stat((dir / "p_8.bmp").c_str(), &after), 0);
    EXPECT_NE(read_file(dir / "p_8.bmp"), older_image);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
}

// A shell command's standard output; empty when it failed.
std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    return ::pclose(pipe) == 0 ? text : std::string();
}

bool succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The access list as getfacl shows it, numerically, without the name or effective
// rights: the same for two files whose owner, group, mode and entries are the same.
std::string access_list_of(const fs::path& file) { return output_of("getfacl -cnE " + quoted(file)); }

const char* const acl_tools =
    "command -v setfacl && command -v getfacl && command -v setfattr && command -v getfattr";

TEST(Permissions, ANewOutputGetsWhatAFileOfMode0666GetsInItsFolder) {
    if (!succeeds(acl_tools)) GTEST_SKIP() << "needs setfacl, getfacl, setfattr and getfattr (acl and attr)";
    temp_dir dir;
    write_file(dir / "big.bmp", make_bmp24(9, 7, random_pixels(9 * 7, 71, 20)));
    const struct {
        const char* what;
        const char* default_acl;  // empty: none
        mode_t mask;
    } cases[] = {
        {"the mask alone", "", 027},
        {"a default ACL, which the mask does not narrow", "u::rwx,u:23457:rw,g::r,o::-", 077},
        {"a default ACL with a mask", "u::rw,u:23457:rwx,g::rwx,m::rx,o::r", 022},
    };
    // Made without a name and linked in, and, where the fault shim can refuse files
    // without a name (the second openat, after the input's), made under a name of its
    // own and renamed.
    std::vector<std::pair<std::string, run_limits>> ways = {{"", run_limits{}}};
#if defined(TINTFOLD_FAULT_SHIM)
    ways.emplace_back(", named first", with_faults("openat:2:ENOTSUP"));
#endif
    int row = 0;
    for (const auto& c : cases) {
        for (const auto& [way, limits] : ways) {
            const std::string what = c.what + way;
            const fs::path folder = dir / ("case" + std::to_string(row++));
            fs::create_directory(folder);
            fs::copy_file(dir / "big.bmp", folder / "big.bmp");
            if (*c.default_acl != '\0' &&
                !succeeds("setfacl -d -m " + std::string(c.default_acl) + " " + quoted(folder)))
                GTEST_SKIP() << dir.path() << " lies on a file system without access lists";
            tool_run run;
            {
                const mask_set for_the_run(c.mask);
                const int reference =
                    ::open((folder / "reference").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                ASSERT_GE(reference, 0) << what;
                ::close(reference);
                run = run_tintfold_exe(folder, {"big.bmp"}, limits);
            }
            expect_finished(run, what);
            EXPECT_EQ(mode_of(folder / "big_8.bmp"), mode_of(folder / "reference")) << what;
            EXPECT_EQ(access_list_of(folder / "big_8.bmp"), access_list_of(folder / "reference")) << what;
            EXPECT_EQ(other_names(folder, {"big.bmp", "big_8.bmp", "reference"}), std::set<std::string>{})
                << what;
        }
    }
}

TEST(Permissions, AReplacedOutputKeepsItsAccessListAndAttributesAndNeverWidensAccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own the older output as other users";
    if (!succeeds(acl_tools)) GTEST_SKIP() << "needs setfacl, getfacl, setfattr and getfattr (acl and attr)";
    const mask_set plain(022);
    temp_dir dir;
    if (!open_to_anyone(dir)) GTEST_SKIP() << dir.path() << " lies where not everyone can reach it";
    write_file(dir / "big.bmp", make_bmp24(9, 7, random_pixels(9 * 7, 72, 20)));
    // The older output is user 65534's, in group 23458; the unprivileged run is user
    // 65534 in group 65534 alone, which can keep the owner but not the group.
    const struct {
        const char* what;
        unsigned mode;
        const char* acl;  // set on the older output; empty: none
        bool unprivileged;
        unsigned mode_after;
        unsigned group_after;
        const char* acl_after;  // empty: the older output's
    } cases[] = {
        {"an access list, by root", 0640, "u:23457:r,g::-,m::r", false, 0640, 23458, ""},
        {"an access list, the group not kept", 0640, "u:23457:r,g::r,m::r,o::-", true, 0640, 65534,
         "user::rw-\nuser:23457:r--\ngroup::---\nmask::r--\nother::---\n\n"},
        {"group bits, the group not kept", 0640, "", true, 0600, 65534, ""},
        {"group bits others had too, the group not kept", 0664, "", true, 0644, 65534, ""},
        {"set-id bits", 06755, "", false, 0755, 23458, ""},
    };
    int row = 0;
    for (const auto& c : cases) {
        const fs::path folder = dir / ("case" + std::to_string(row++));
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(0777));
        fs::copy_file(dir / "big.bmp", folder / "big.bmp");
        fs::permissions(folder / "big.bmp", fs::perms(0644));
        const fs::path older = folder / "big_8.bmp";
        write_file(older, older_image);
        ASSERT_EQ(::chown(older.c_str(), 65534, 23458), 0) << c.what;
        ASSERT_EQ(::chmod(older.c_str(), c.mode), 0) << c.what;
        if (*c.acl != '\0' && !succeeds("setfacl -m " + std::string(c.acl) + " " + quoted(older)))
            GTEST_SKIP() << dir.path() << " lies on a file system without access lists";
        if (!succeeds("setfattr -n user.origin -v camera " + quoted(older)) ||
            !succeeds("setfattr -n trusted.kept -v yes " + quoted(older)))
            GTEST_SKIP() << dir.path() << " lies on a file system without extended attributes";
        const std::string acl_before = access_list_of(older);

        const tool_run run =
            run_tintfold_exe(folder, {"big.bmp"}, run_limits{.unprivileged = c.unprivileged});
        expect_finished(run, c.what);
        EXPECT_NE(read_file(older), older_image) << c.what;
        struct stat after {};
        ASSERT_EQ(::stat(older.c_str(), &after), 0) << c.what;
        EXPECT_EQ(after.st_uid, 65534u) << c.what;
        EXPECT_EQ(after.st_gid, c.group_after) << c.what;
        EXPECT_EQ(after.st_mode & 07777, c.mode_after) << c.what;
        if (*c.acl != '\0') {
            const std::string wanted = *c.acl_after != '\0' ? c.acl_after : acl_before.c_str();
            EXPECT_EQ(access_list_of(older), wanted) << c.what;
        }
        EXPECT_EQ(output_of("getfattr --only-values -n user.origin " + quoted(older)), "camera") << c.what;
        // Attributes that only root may see and set stay where root replaces the file.
        if (!c.unprivileged) {
            EXPECT_EQ(output_of("getfattr --only-values -n trusted.kept " + quoted(older)), "yes") << c.what;
        }
        EXPECT_EQ(other_names(folder, {"big.bmp", "big_8.bmp"}), std::set<std::string>{}) << c.what;
    }
}

// A folder whose names can be added to but not renamed or removed (chattr +a), on the
// test's own file system or, where that has no such folders, on an ext4 image mounted
// for the test; it needs root either way.
class append_only_folder {
  public:
    explicit append_only_folder(const fs::path& base) : path_(base / "append-only") {
        fs::create_directory(path_);
        if (succeeds("chattr +a " + quoted(path_))) return;
        const fs::path image = base / "ext4.img";
        if (succeeds("truncate -s 8M " + quoted(image) + " && mkfs.ext4 -q " + quoted(image)) &&
            succeeds("mount -o loop " + quoted(image) + " " + quoted(path_))) {
            mounted_ = true;
            if (succeeds("chattr +a " + quoted(path_))) return;
        }
        why_not_ = "neither " + base.string() + " nor a loop-mounted ext4 image takes chattr +a";
    }
    ~append_only_folder() {
        (void)succeeds("chattr -a " + quoted(path_));
        if (mounted_) (void)succeeds("umount " + quoted(path_));
    }
    append_only_folder(const append_only_folder&) = delete;
    append_only_folder& operator=(const append_only_folder&) = delete;

    const fs::path& path() const { return path_; }
    const std::string& why_not() const { return why_not_; }

  private:
    fs::path path_;
    bool mounted_ = false;
    std::string why_not_;
};

TEST(AppendOnlyFolder, ANewOutputIsLinkedInAndAnOlderOneRefusedBeforeAnyFileIsMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for chattr +a";
    temp_dir dir;
    const auto picture = make_bmp24(64, 48, random_pixels(64 * 48, 73, 100));
    write_file(dir / "big.bmp", picture);
    expect_finished(run_tintfold_exe(dir.path(), {"big.bmp"}), "a plain folder");
    const auto complete = read_file(dir / "big_8.bmp");
    const append_only_folder folder(dir.path());
    if (!folder.why_not().empty()) GTEST_SKIP() << folder.why_not();
    write_file(folder.path() / "big.bmp", picture);

    expect_finished(run_tintfold_exe(folder.path(), {"big.bmp"}), "no older output");
    EXPECT_EQ(read_file(folder.path() / "big_8.bmp"), complete);
    // The older output stands now: nothing can take its place.
    creation_watch watch(folder.path());
    const tool_run run = run_tintfold_exe(folder.path(), {"big.bmp"});
    expect_orderly(run, "an older output");
    const std::string failed =
        "Saving as  big_8.bmp\nError saving file: rename big_8.bmp: Operation not permitted\nFinished in "
        "<time>";
    EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed);
    EXPECT_EQ(read_file(folder.path() / "big_8.bmp"), complete);
    EXPECT_EQ(other_names(folder.path(), {"big.bmp", "big_8.bmp"}), std::set<std::string>{});
#if defined(TINTFOLD_FAULT_SHIM)
    // A name taken between the look and the link: the way round through a temporary
    // name would leave that name behind for good, so it is refused as well.
    write_file(folder.path() / "new.bmp", picture);
    const tool_run taken = run_tintfold_exe(folder.path(), {"new.bmp"}, with_faults("linkat:1:EEXIST"));
    expect_orderly(taken, "a name taken before the link");
    const std::string refused =
        "Saving as  new_8.bmp\nError saving file: rename new_8.bmp: Operation not permitted\nFinished in "
        "<time>";
    EXPECT_EQ(tail_of(mask_elapsed(taken.out), refused.size()), refused);
    EXPECT_EQ(other_names(folder.path(), {"big.bmp", "big_8.bmp", "new.bmp"}), std::set<std::string>{});
#endif
}

#if defined(TINTFOLD_FAULT_SHIM)
// Failed calls of the save: the step is named, the older output is kept and nothing
// is left behind, or what cannot be removed is named.
TEST(SaveFaults, AFailedStepIsNamedAndTheOlderOutputKept) {
    temp_dir dir;
    const auto picture = make_bmp24(9, 7, random_pixels(9 * 7, 74, 20));
    write_file(dir / "big.bmp", picture);
    expect_finished(run_tintfold_exe(dir.path(), {"big.bmp"}), "undisturbed");
    const auto complete = read_file(dir / "big_8.bmp");
    const struct {
        const char* faults;
        bool older;             // an older output stands
        const char* error;      // empty: the save succeeds
        bool leaves_temporary;  // the failure's last line names it
    } cases[] = {
        {"fchmod:1:EIO", true, "chmod big_8.bmp: Input/output error", false},
        {"fchown:1:EIO", true, "chown big_8.bmp: Input/output error", false},
        {"fremovexattr:1:EIO", true, "chmod big_8.bmp: Input/output error", false},
        // A file system that keeps no modes or owners (FAT) refuses them all.
        {"fchmod:1:EPERM", true, "", false},
        {"fchown:1:EPERM,fchown:2:EPERM", true, "", false},
        // Made under a name of its own where files without one are refused.
        {"openat:2:ENOTSUP,fchmod:1:EIO", false, "chmod big_8.bmp: Input/output error", false},
        // The folder's default access list unread: the mask might give more than it would.
        {"openat:2:ENOTSUP,getxattr:1:EIO", false, "getxattr big_8.bmp: Input/output error", false},
        {"linkat:1:ENOSPC", false, "link big_8.bmp: No space left on device", false},
        // A name taken between the look and the link is replaced.
        {"linkat:1:EEXIST", false, "", false},
        {"renameat:1:EIO,unlinkat:1:EPERM", true, "rename big_8.bmp: Input/output error", true},
        // The drawn temporary name taken too: another is drawn.
        {"linkat:1:EEXIST,linkat:2:EEXIST", false, "", false},
        // A kernel older than files without a name refuses them so.
        {"openat:2:EISDIR", false, "", false},
        // A file system that cannot sync (some network and FUSE ones).
        {"fsync:1:ENOTSUP", true, "", false},
        // A C library that cannot ask about the name itself asks through it, and that
        // answer stands.
        {"faccessat:1:EINVAL", true, "", false},
        {"faccessat:1:EINVAL,faccessat:2:EACCES", true, "open big_8.bmp: Permission denied", false},
    };
    for (const auto& c : cases) {
        const std::string what = c.faults;
        if (c.older) write_file(dir / "big_8.bmp", older_image);
        const tool_run run = run_tintfold_exe(dir.path(), {"big.bmp"}, with_faults(c.faults));
        expect_orderly(run, what);
        const std::set<std::string> left = other_names(dir.path(), {"big.bmp", "big_8.bmp"});
        if (*c.error == '\0') {
            expect_finished(run, what);
            EXPECT_EQ(read_file(dir / "big_8.bmp"), complete) << what;
        } else {
            std::string lines = "Saving as  big_8.bmp\nError saving file: " + std::string(c.error) + "\n";
            if (c.leaves_temporary) {
                ASSERT_EQ(left.size(), 1u) << what;
                lines += "Error saving file: remove " + *left.begin() + ": Operation not permitted\n";
            }
            lines += "Finished in <time>";
            EXPECT_EQ(tail_of(mask_elapsed(run.out), lines.size()), lines) << what;
            if (c.older) {
                EXPECT_EQ(read_file(dir / "big_8.bmp"), older_image) << what;
            } else {
                EXPECT_FALSE(fs::exists(dir / "big_8.bmp")) << what;
            }
        }
        if (!c.leaves_temporary) {
            EXPECT_EQ(left, std::set<std::string>{}) << what;
        }
        for (const auto& name : left) fs::remove(dir / name);
        fs::remove(dir / "big_8.bmp");
    }
}

// A character device at the output's name is written in place: a failed look at it
// once opened, or a failed switch back to waiting transfers, is a failed open, and a
// failed close says the image cannot be vouched for. The input's calls come first:
// two fstat (when opened and once read) and two fcntl.
TEST(SaveFaults, AFailedCallOnADeviceAtTheOutputsNameIsNamed) {
    temp_dir dir;
    write_file(dir / "big.bmp", make_bmp24(9, 7, random_pixels(9 * 7, 74, 20)));
    const std::string device = (dir / "big_8.bmp").string();
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
    }
    const tool_run clean = run_tintfold_exe(dir.path(), {"big.bmp"});
    if (clean.out.find("open big_8.bmp: Permission denied") != std::string::npos) {
        GTEST_SKIP() << dir.path() << " lies on a file system that opens no device nodes";
    }
    expect_finished(clean, "undisturbed");
    for (const auto& [faults, error] : {std::pair{"fstat:3:EIO", "open big_8.bmp: Input/output error"},
                                        std::pair{"fcntl:3:EIO", "open big_8.bmp: Input/output error"},
                                        std::pair{"fcntl:4:EBUSY", "open big_8.bmp: Device or resource busy"},
                                        std::pair{"close:1:EIO", "close big_8.bmp: Input/output error"}}) {
        const tool_run run = run_tintfold_exe(dir.path(), {"big.bmp"}, with_faults(faults));
        expect_orderly(run, faults);
        const std::string lines =
            "Saving as  big_8.bmp\nError saving file: " + std::string(error) + "\nFinished in <time>";
        EXPECT_EQ(tail_of(mask_elapsed(run.out), lines.size()), lines) << faults;
        struct stat node {};
        ASSERT_EQ(::lstat(device.c_str(), &node), 0) << faults;
        EXPECT_TRUE(S_ISCHR(node.st_mode) && node.st_rdev == makedev(1, 3)) << faults;
        EXPECT_EQ(other_names(dir.path(), {"big.bmp", "big_8.bmp"}), std::set<std::string>{}) << faults;
    }
}
#endif

}  // namespace
}  // namespace tintfold::testing
