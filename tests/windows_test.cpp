// What only Windows has, mostly through the built executable: names outside the ANSI
// code page or cut inside a character, bytes a text-mode runtime would alter, devices
// (aux.bmp, con.bmp) and pipes in the file name space, folders, paths past MAX_PATH,
// the read-only attribute, outputs that other programs hold, Ctrl+C and the console,
// the wait for Enter, and sizes past 32 bits.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>
#include <utility>

#include "bitmap/byte_source.h"
#include "bitmap/read_bitmap24.h"
#include "bitmap/write_bitmap8.h"
#include "common/platform.h"
#include "common/platform/windows_names.h"
#include "support/bmp_fixture.h"
#include "support/run_tool.h"

namespace tintfold::testing {
namespace {

namespace fs = std::filesystem;

const std::string opening = opening_lines();

std::string utf8(std::u8string_view text) { return {text.begin(), text.end()}; }

// The system's own words for an error code, as the tool prints them: no line break
// and no full stop. Wine words some of them differently from Windows.
std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.')) {
        text.pop_back();
    }
    std::string bytes(
        static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                       nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, nullptr);
    return bytes;
}

std::string cat_lines(const std::string& input, const std::string& output) {
    return opening + "In: " + input +
           "\nResolution: 5 x 2 x 24\nPadding: 1\nUnique Colours: 3\nColours :  3\nPadding: 3\nSaving as  " +
           output + "\nFinished in <time>";
}

// The output of an image of at most 256 colours, built without the tool's file
// code: the palette in order of first appearance, every pixel its own colour's slot.
std::vector<std::uint8_t> lossless_output(int width, int height, const std::vector<triple>& pixels) {
    palette colours;
    std::map<triple, std::uint8_t> slot_of;
    for (const triple& p : pixels) {
        if (slot_of.emplace(p, static_cast<std::uint8_t>(colours.count)).second) {
            colours.slots[colours.count++] = palette_colour{p[0], p[1], p[2]};
        }
    }
    const bitmap_geometry geometry{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    std::vector<std::uint8_t> file = bitmap8_head(geometry, colours);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) file.push_back(slot_of.at(pixels[y * width + x]));
        file.insert(file.end(), (4 - width % 4) % 4, 0);
    }
    return file;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Windows, NamesOutsideTheCodePageConvertAndShowInUtf8) {
    temp_dir dir;
    fs::create_directory(dir.path() / u8"日本");
    write_file(dir / "cat.bmp", cat_bmp());
    expect_orderly(run_tintfold_exe(dir.path(), {"cat.bmp"}), "cat.bmp");
    const auto converted = read_file(dir / "cat_8.bmp");

    const struct {
        std::u8string input, output;
    } cases[] = {
        {u8"café.bmp", u8"café_8.bmp"},           {u8"Ωmega.bmp", u8"Ωmega_8.bmp"},
        {u8"日本.bmp", u8"日本_8.bmp"},           {u8"日本\\Ωmega café.bmp", u8"日本\\Ωmega café_8.bmp"},
        {u8"日本/日本.bmp", u8"日本/日本_8.bmp"},
    };
    for (const auto& c : cases) {
        write_file(dir.path() / c.input, cat_bmp());
        const tool_run run = run_tintfold_exe(dir.path(), {utf8(c.input)});
        expect_orderly(run, utf8(c.input));
        EXPECT_EQ(mask_elapsed(run.out), cat_lines(utf8(c.input), utf8(c.output)));
        EXPECT_EQ(read_file(dir.path() / c.output), converted) << utf8(c.input);
    }
    // Nothing else was left behind: no temporary file, no name in the wrong encoding.
    EXPECT_EQ(names_in(dir.path()),
              sorted({"cat.bmp", "cat_8.bmp", utf8(u8"café.bmp"), utf8(u8"café_8.bmp"), utf8(u8"Ωmega.bmp"),
                      utf8(u8"Ωmega_8.bmp"), utf8(u8"日本"), utf8(u8"日本.bmp"), utf8(u8"日本_8.bmp")}));
    EXPECT_EQ(names_in(dir.path() / u8"日本"), sorted({utf8(u8"Ωmega café.bmp"), utf8(u8"Ωmega café_8.bmp"),
                                                       utf8(u8"日本.bmp"), utf8(u8"日本_8.bmp")}));
}

TEST(Windows, BytesThatTextModeWouldAlterPassUnchanged) {
    // Width 10 and height 13 put LF and CR into the header; 0x1A, which ends a file
    // read in text mode, opens the pixel block; CR LF pairs fill the rest.
    const int width = 10, height = 13;
    const std::vector<triple> colours{{0x1A, 0x0D, 0x0A}, {0x0D, 0x0A, 0x0D}, {0x0A, 0x1A, 0x0A},
                                      {0x0D, 0x0A, 0x1A}, {0x0A, 0x0A, 0x0A}, {0x1A, 0x1A, 0x0D}};
    std::vector<triple> pixels;
    for (int i = 0; i < width * height; ++i) pixels.push_back(colours[(i * 7 / 3) % colours.size()]);
    temp_dir dir;
    write_file(dir / "crlf.bmp", make_bmp24(width, height, pixels));
    const tool_run run = run_tintfold_exe(dir.path(), {"crlf.bmp"});
    expect_orderly(run, "crlf.bmp");
    EXPECT_EQ(read_file(dir / "crlf_8.bmp"), lossless_output(width, height, pixels));
    // Standard output is a pipe here: its lines end in LF alone, as on Linux.
    EXPECT_EQ(mask_elapsed(run.out), opening +
                                         "In: crlf.bmp\nResolution: 10 x 13 x 24\nPadding: 2\n"
                                         "Unique Colours: 6\nColours :  6\nPadding: 2\n"
                                         "Saving as  crlf_8.bmp\nFinished in <time>");
}

// Serves one client of a named pipe from a thread: `send` goes to it, and what it
// writes is kept until it closes its end.
class pipe_server {
  public:
    pipe_server(const std::wstring& name, std::vector<std::uint8_t> send) : name_(name) {
        pipe_ = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                                   65536, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipeW failed");
        thread_ = std::thread([this, send = std::move(send)] {
            if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
            DWORD n = 0;
            if (!send.empty()) {
                // Once the client has read it all, closing our end ends its data.
                ::WriteFile(pipe_, send.data(), static_cast<DWORD>(send.size()), &n, nullptr);
                ::FlushFileBuffers(pipe_);
                ::CloseHandle(std::exchange(pipe_, INVALID_HANDLE_VALUE));
                return;
            }
            std::uint8_t buffer[65536];
            while (::ReadFile(pipe_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                received_.insert(received_.end(), buffer, buffer + n);
            }
        });
    }
    std::vector<std::uint8_t> received() {
        thread_.join();
        return received_;
    }
    ~pipe_server() {
        if (thread_.joinable()) {
            // A client that comes and goes at once frees a server still waiting for
            // one, or still writing to one that has gone.
            ::CloseHandle(::CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
            thread_.join();
        }
        if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    }

  private:
    std::wstring name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::vector<std::uint8_t> received_;
    std::thread thread_;
};

std::string unique_pipe_name(const std::string& stem) {
    return "\\\\.\\pipe\\tintfold-" + std::to_string(::GetCurrentProcessId()) + "-" + stem;
}

std::wstring wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

TEST(Windows, DevicesAndPipesAreReadAndWrittenLikeFifos) {
    temp_dir dir;
    // NUL opens and holds nothing, like an empty file.
    tool_run run = run_tintfold_exe(dir.path(), {"NUL"});
    expect_orderly(run, "NUL");
    EXPECT_EQ(run.out, opening + "In: NUL\nThis file does not look like a bitmap image...\n");

    // A pipe's data goes as far as it goes, and a pipe named as the output carries
    // the whole image (more than the pipe's buffer), with no file put beside it.
    const auto photo = make_bmp24(300, 300, random_pixels(300 * 300, 5, 40));
    write_file(dir / "photo.bmp", photo);
    expect_orderly(run_tintfold_exe(dir.path(), {"photo.bmp"}), "photo.bmp");
    const auto converted = read_file(dir / "photo_8.bmp");
    const std::string input = unique_pipe_name("photo.bmp"), output = unique_pipe_name("photo_8.bmp");
    {
        pipe_server source(wide(input), photo);
        pipe_server sink(wide(output), {});
        run = run_tintfold_exe(dir.path(), {input});
        expect_orderly(run, "pipes");
        EXPECT_NE(mask_elapsed(run.out).find("Saving as  " + output + "\nFinished in <time>"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(sink.received(), converted);
    }
    // Nobody serving the output's name: the open fails at once with the system's words.
    pipe_server source(wide(input), photo);
    run = run_tintfold_exe(dir.path(), {input});
    expect_orderly(run, "pipe without a reader");
    const std::string failed = "Saving as  " + output + "\nError saving file: open " + output + ": " +
                               system_text(ERROR_FILE_NOT_FOUND) + "\nFinished in <time>";
    EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"photo.bmp", "photo_8.bmp"}));
}

TEST(Windows, AFolderIsNeitherReadNorWritten) {
    // Windows opens no folder as a file: as the input it is a name that cannot be
    // opened, as the output one that cannot be created.
    temp_dir dir;
    fs::create_directory(dir / "folder.bmp");
    tool_run run = run_tintfold_exe(dir.path(), {"folder.bmp"});
    expect_orderly(run, "folder as input");
    EXPECT_EQ(run.out, opening + "There was a problem opening the file!\n");

    write_file(dir / "cat.bmp", cat_bmp());
    fs::create_directory(dir / "cat_8.bmp");
    run = run_tintfold_exe(dir.path(), {"cat.bmp"});
    expect_orderly(run, "folder as output");
    const std::string failed =
        "Saving as  cat_8.bmp\nError saving file: open cat_8.bmp: " + system_text(ERROR_ACCESS_DENIED) +
        "\nFinished in <time>";
    EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed);
    EXPECT_TRUE(fs::is_directory(dir / "cat_8.bmp"));
}

TEST(Windows, AReadOnlyOutputIsReportedAndKept) {
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    const std::vector<std::uint8_t> earlier{'k', 'e', 'e', 'p'};
    write_file(dir / "cat_8.bmp", earlier);
    fs::permissions(dir / "cat_8.bmp",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const tool_run run = run_tintfold_exe(dir.path(), {"cat.bmp"});
    expect_orderly(run, "read-only output");
    const std::string failed =
        "Saving as  cat_8.bmp\nError saving file: open cat_8.bmp: " + system_text(ERROR_ACCESS_DENIED) +
        "\nFinished in <time>";
    EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed);
    EXPECT_EQ(read_file(dir / "cat_8.bmp"), earlier);
    EXPECT_EQ(names_in(dir.path()), sorted({"cat.bmp", "cat_8.bmp"}));
    fs::permissions(dir / "cat_8.bmp", fs::perms::owner_write, fs::perm_options::add);
}

// A file of `size` bytes that holds `pieces` at their offsets and nothing on disk
// elsewhere, where the file system can leave holes.
void write_sparse(const fs::path& path, std::uint64_t size,
                  const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& pieces) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr);  // NTFS needs asking
    for (const auto& [offset, bytes] : pieces) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        ASSERT_TRUE(::SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
        ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    }
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    ASSERT_TRUE(::SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(file));
    ::CloseHandle(file);
}

TEST(Windows, FilesPastFourGibibytesAreSizedAndReadWith64Bits) {
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    expect_orderly(run_tintfold_exe(dir.path(), {"cat.bmp"}), "cat.bmp");
    const auto converted = read_file(dir / "cat_8.bmp");

    // cat.bmp's pixels placed where the offset field can point furthest, so that the
    // block straddles the 4 GiB mark and the file ends past it. Sizes or positions
    // kept in 32 bits would see a file of a few bytes and report it cut short.
    auto head = cat_bmp();
    const std::vector<std::uint8_t> block(head.begin() + 54, head.end());
    head.resize(54);
    const std::uint64_t offset = 0xFFFFFFF0;
    for (int i = 0; i < 4; ++i) head[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    write_sparse(dir / "far.bmp", offset + block.size(), {{0, head}, {offset, block}});
    ASSERT_GT(fs::file_size(dir / "far.bmp"), std::uint64_t{1} << 32);
    const tool_run run = run_tintfold_exe(dir.path(), {"far.bmp"});
    expect_orderly(run, "far.bmp");
    EXPECT_EQ(mask_elapsed(run.out), cat_lines("far.bmp", "far_8.bmp"));
    EXPECT_EQ(read_file(dir / "far_8.bmp"), converted);
}

// A program that has the output open, as an image viewer or editor may have it.
class holder {
  public:
    holder(const fs::path& path, DWORD share)
        : file_(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~holder() { ::CloseHandle(file_); }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;
    bool holding() const { return file_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE file_;
};

TEST(WindowsSave, AnOutputAnotherProgramHoldsIsReportedAndKept) {
    // A program may open a file so that nobody else writes it, or so that nobody
    // replaces or deletes it; either way the older output must stay whole.
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    const std::vector<std::uint8_t> older(300, 0x5A);
    const struct {
        const char* what;
        DWORD share;
        std::string failure;
    } cases[] = {
        {"shared with readers alone", FILE_SHARE_READ,
         "open cat_8.bmp: " + system_text(ERROR_SHARING_VIOLATION)},
        {"shared with readers and writers but not with deletion", FILE_SHARE_READ | FILE_SHARE_WRITE,
         "rename cat_8.bmp: " + system_text(ERROR_ACCESS_DENIED)},
    };
    for (const auto& c : cases) {
        write_file(dir / "cat_8.bmp", older);
        tool_run run;
        {
            const holder viewer(dir / "cat_8.bmp", c.share);
            ASSERT_TRUE(viewer.holding()) << c.what;
            run = run_tintfold_exe(dir.path(), {"cat.bmp"});
        }
        expect_orderly(run, c.what);
        const std::string failed =
            "Saving as  cat_8.bmp\nError saving file: " + c.failure + "\nFinished in <time>";
        EXPECT_EQ(tail_of(mask_elapsed(run.out), failed.size()), failed) << c.what;
        EXPECT_EQ(read_file(dir / "cat_8.bmp"), older) << c.what;
        EXPECT_EQ(names_in(dir.path()), sorted({"cat.bmp", "cat_8.bmp"})) << c.what;
    }
}

TEST(WindowsSave, CollidingRunsEachSaveAWholeImage) {
    // c.bmp and c.dib both save as c_8.bmp (names that differ only in case are one
    // name here).
    temp_dir dir;
    const int width = 700, height = 500;
    write_file(dir / "c.bmp", make_bmp24(width, height, random_pixels(width * height, 31, 250)));
    write_file(dir / "c.dib", make_bmp24(width, height, random_pixels(width * height, 32, 90)));
    expect_colliding_saves_each_whole(
        dir.path(), "c.bmp", "c.dib", "c_8.bmp", [](const tool_run& finished, const std::string& what) {
            expect_orderly(finished, what);
            // Windows refuses to rename over a name that the other
            // run has open at that moment; that run's image stands
            // then, and the refusal is reported.
            const std::size_t error = finished.out.find("Error saving file: ");
            const std::string refused = "Error saving file: rename c_8.bmp: ";
            if (error != std::string::npos) {
                EXPECT_EQ(finished.out.substr(error, refused.size()), refused) << what << ":\n"
                                                                               << finished.out;
            }
        });
}

TEST(Windows, DeviceNamesAsTheInputEndInOrderWithoutWaiting) {
    // These names stand for devices in every folder: the serial ports and AUX would
    // make the run wait for a byte forever. A file of the name beside them changes
    // nothing; only NUL reads, as an empty file.
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    for (const std::string name : {"aux.bmp", "AUX", "com1.bmp", "COM1", "Com2.bmp", "prn.bmp"}) {
        const tool_run run = run_tintfold_exe(dir.path(), {name});
        expect_orderly(run, name);
        EXPECT_EQ(run.out, opening + "There was a problem opening the file!\n") << name;
    }
    const tool_run run = run_tintfold_exe(dir.path(), {"nul.bmp"});
    EXPECT_EQ(run.out, opening + "In: nul.bmp\nThis file does not look like a bitmap image...\n");
    EXPECT_EQ(names_in(dir.path()), sorted({"cat.bmp"}));
}

TEST(Windows, NamesCutInsideACharacterKeepTheirWholeName) {
    // Cut after four bytes, "a日本" and "aé本" would both lose half a character and
    // save as "a\uFFFD_8.bmp", one over the other.
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    expect_orderly(run_tintfold_exe(dir.path(), {"cat.bmp"}), "cat.bmp");
    const auto converted = read_file(dir / "cat_8.bmp");
    const std::vector<std::u8string> inputs{u8"a日本", u8"aé本", u8"x😀yz"};
    std::vector<std::string> expected{"cat.bmp", "cat_8.bmp"};
    for (const auto& input : inputs) {
        write_file(dir.path() / input, cat_bmp());
        const tool_run run = run_tintfold_exe(dir.path(), {utf8(input)});
        expect_orderly(run, utf8(input));
        EXPECT_EQ(mask_elapsed(run.out), cat_lines(utf8(input), utf8(input) + "_8.bmp"));
        EXPECT_EQ(read_file(dir.path() / (input + u8"_8.bmp")), converted) << utf8(input);
        expected.push_back(utf8(input));
        expected.push_back(utf8(input) + "_8.bmp");
    }
    EXPECT_EQ(names_in(dir.path()), sorted(expected));
}

// A folder path that makes `dir`'s full path, a separator and `tail` exactly `length`
// characters long (Windows counts UTF-16 units), in folders of at most 100 characters.
fs::path padded_folder(const fs::path& dir, std::size_t tail, std::size_t length) {
    const std::size_t base = fs::absolute(dir).wstring().size();
    std::size_t room = length - base - 1 - tail;  // left for the folders and their separators
    fs::path folder;
    while (room > 0) {
        const std::size_t part = std::min<std::size_t>(room - 1, 100);
        folder /= std::wstring(std::max<std::size_t>(part, 1), L'p');
        room -= std::max<std::size_t>(part, 1) + 1;
    }
    return folder;
}

// `path` in the form every file call takes past MAX_PATH, whatever the test's own
// runtime library does with long names.
std::wstring long_form(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).wstring(); }

std::vector<std::string> names_in_long(const fs::path& directory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((long_form(directory) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8(fs::path(name).u8string()));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Windows, LongOutputPathsSaveAtomically) {
    // An output path of 238 to 259 characters is valid, while its temporary file's,
    // 22 characters longer, passes MAX_PATH; past that, both do.
    temp_dir dir;
    write_file(dir / "cat.bmp", cat_bmp());
    expect_orderly(run_tintfold_exe(dir.path(), {"cat.bmp"}), "cat.bmp");
    const auto converted = read_file(dir / "cat_8.bmp");
    const std::vector<std::uint8_t> older(300, 0x5A);
    for (const std::size_t length : {238u, 250u, 259u, 260u, 300u, 1000u}) {
        const std::string what = std::to_string(length) + " characters";
        const fs::path folder = padded_folder(dir.path(), std::string("c_8.bmp").size(), length);
        const fs::path within = dir.path() / folder;
        std::wstring made = long_form(dir.path());
        for (const auto& part : folder)
            ASSERT_TRUE(::CreateDirectoryW((made += L"\\" + part.wstring()).c_str(), nullptr));
        ASSERT_EQ(fs::absolute(within / "c_8.bmp").wstring().size(), length) << what;
        write_file(long_form(within / "c.bmp"), cat_bmp());
        write_file(long_form(within / "c_8.bmp"), older);
        const std::string input = utf8((folder / "c.bmp").u8string());
        const tool_run run = run_tintfold_exe(dir.path(), {input});
        expect_orderly(run, what);
        EXPECT_EQ(mask_elapsed(run.out), cat_lines(input, input.substr(0, input.size() - 4) + "_8.bmp"))
            << what;
        EXPECT_EQ(read_file(long_form(within / "c_8.bmp")), converted) << what;
        EXPECT_EQ(names_in_long(within), sorted({"c.bmp", "c_8.bmp"})) << what;
        for (const auto& name : names_in_long(within)) ::DeleteFileW(long_form(within / name).c_str());
        for (fs::path gone = within; gone != dir.path(); gone = gone.parent_path()) {
            ::RemoveDirectoryW(long_form(gone).c_str());
        }
    }
    EXPECT_EQ(names_in(dir.path()), sorted({"cat.bmp", "cat_8.bmp"}));
}

// The tool's executable, which sits beside this test program.
std::wstring tool_exe() {
    wchar_t own[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::wstring path(own, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + fs::path(TINTFOLD_EXE).wstring();
}

// The resource `name` of type `type` in the tool's executable, as bytes.
std::string resource_of_tool(LPCWSTR name, LPCWSTR type) {
    const HMODULE image = ::LoadLibraryExW(tool_exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) return {};
    const HRSRC found = ::FindResourceW(image, name, type);
    std::string bytes;
    if (found != nullptr) {
        const auto* data = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
        bytes.assign(data, ::SizeofResource(image, found));
    }
    ::FreeLibrary(image);
    return bytes;
}

TEST(Windows, TheProgramAsksForLongPaths) {
    // Where an administrator has switched long paths on, the manifest lets every call
    // take them, not only those the tool gives in the "\\?\" form.
    const std::string manifest = resource_of_tool(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;
}

TEST(Windows, TheProgramSaysWhatItIsInExplorer) {
    // Explorer's Properties and its tooltips read the version resource; its icon shows
    // in Explorer, on the taskbar and in the "Send to" menu.
    const std::string version = resource_of_tool(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
    ASSERT_FALSE(version.empty());
    // The fixed part: the file's and the product's version, as numbers.
    const std::size_t fixed = version.find("\xBD\x04\xEF\xFE");  // VS_FIXEDFILEINFO's signature
    ASSERT_NE(fixed, std::string::npos);
    VS_FIXEDFILEINFO numbers{};
    std::memcpy(&numbers, version.data() + fixed, std::min(sizeof numbers, version.size() - fixed));
    const std::string project_version = TINTFOLD_VERSION;  // "0.5"
    const DWORD major = static_cast<DWORD>(std::stoul(project_version));
    const DWORD minor = static_cast<DWORD>(std::stoul(project_version.substr(project_version.find('.') + 1)));
    EXPECT_EQ(numbers.dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(numbers.dwProductVersionMS, (major << 16) | minor);
    // The texts, in UTF-16 as the resource holds them.
    const auto holds = [&](std::u16string_view key, std::u16string_view value) {
        std::u16string wide(version.size() / 2, u'\0');
        std::memcpy(wide.data(), version.data(), wide.size() * 2);
        const std::size_t at = wide.find(key);
        if (at == std::u16string::npos) return false;
        // The value follows its key's terminating zero, padded to 32 bits.
        std::size_t value_at = at + key.size() + 1;
        while (value_at < wide.size() && wide[value_at] == u'\0') ++value_at;
        return wide.compare(value_at, value.size(), value) == 0;
    };
    const std::u16string wide_version(project_version.begin(), project_version.end());
    EXPECT_TRUE(holds(u"ProductName", u"Tintfold"));
    EXPECT_TRUE(holds(u"ProductVersion", wide_version));
    EXPECT_TRUE(holds(u"FileVersion", wide_version));
    EXPECT_TRUE(holds(u"FileDescription", u"Tintfold: 24-bit BMP to 8-bit palette BMP"));
    EXPECT_TRUE(holds(u"LegalCopyright", u"Copyright (c) 2026 the Tintfold developers; MIT licence"));
    EXPECT_TRUE(holds(u"OriginalFilename", u"tintfold.exe"));

    // The icon group names at least the sizes Explorer asks for most, each found.
    const std::string group = resource_of_tool(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_GE(group.size(), 6u);
    const std::size_t count = static_cast<std::uint8_t>(group[4]) | static_cast<std::uint8_t>(group[5]) << 8;
    ASSERT_EQ(group.size(), 6 + 14 * count);
    std::vector<int> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        const char* entry = group.data() + 6 + 14 * i;
        // A byte holds the size, so 256 is written as 0.
        sizes.push_back(entry[0] == 0 ? 256 : static_cast<std::uint8_t>(entry[0]));
        const WORD id = static_cast<std::uint8_t>(entry[12]) | static_cast<std::uint8_t>(entry[13]) << 8;
        EXPECT_FALSE(resource_of_tool(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)).empty()) << id;  // RT_ICON
    }
    for (const int size : {16, 32, 48, 256})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << size;
}

TEST(Windows, WaitingForEnterEndsWithTheLineOrTheInput) {
    // The window of a program started by a dropped file stays until Enter; whatever
    // comes after the line is left alone, and an input that ends lets the run end.
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    const HANDLE standard_input = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, read_end);
    DWORD n = 0;
    const std::string typed = "ok\r\nnext";
    ASSERT_TRUE(::WriteFile(write_end, typed.data(), static_cast<DWORD>(typed.size()), &n, nullptr));
    platform::wait_for_enter();
    char rest[16] = {};
    ASSERT_TRUE(::ReadFile(read_end, rest, sizeof rest, &n, nullptr));
    EXPECT_EQ(std::string(rest, n), "\nnext");
    ::CloseHandle(write_end);
    platform::wait_for_enter();  // returns at the end of the input
    ::SetStdHandle(STD_INPUT_HANDLE, standard_input);
    ::CloseHandle(read_end);
}

TEST(Windows, AConsoleWithoutAWindowNeverWaits) {
    // A GUI program or a service that starts the tool with CREATE_NO_WINDOW gives it a
    // console of its own on both ends that nobody can see or press Enter in: the run
    // ends as soon as the conversion does, and a command line still names one input.
    temp_dir dir;
    write_file(dir / "a.bmp", cat_bmp());
    write_file(dir / "b.bmp", cat_bmp());
    std::wstring command = L"\"" + tool_exe() + L"\" a.bmp b.bmp";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION run{};
    const std::wstring folder = fs::absolute(dir.path()).wstring();
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                 folder.c_str(), &startup, &run));
    const DWORD ended = ::WaitForSingleObject(run.hProcess, 60'000);
    if (ended != WAIT_OBJECT_0) ::TerminateProcess(run.hProcess, 1);
    DWORD status = 1;
    ::GetExitCodeProcess(run.hProcess, &status);
    ::CloseHandle(run.hThread);
    ::CloseHandle(run.hProcess);
    ASSERT_EQ(ended, WAIT_OBJECT_0) << "the run waited where nobody can press Enter";
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(names_in(dir.path()), sorted({"a.bmp", "b.bmp", "b_8.bmp"}));
}

TEST(Windows, NamesOfStreamsAreKnownByTheColonAfterTheDrive) {
    // Wine has no streams: what the file system would do with these names is shown on
    // Windows alone, the refusal everywhere.
    const struct {
        std::string_view name;
        bool stream;
    } cases[] = {
        {"in.bmp:stream", true},
        {"in.bmp::$DATA", true},
        {"C:\\photos\\in.bmp:stream:$DATA", true},
        {"photos/in.bmp:s", true},
        {"\\\\server\\share\\in.bmp:s", true},
        {"\\\\?\\C:\\photos\\in.bmp:s", true},
        {"\\\\?\\UNC\\server\\share\\in.bmp:s", true},
        {"ab:c.bmp", true},
        {"in.bmp", false},
        {"C:in.bmp", false},  // in the current folder of drive C:
        {"C:\\photos\\in.bmp", false},
        {"c:/photos/in.bmp", false},
        {"\\\\?\\C:\\photos\\in.bmp", false},
        {"//?/C:/photos/in.bmp", false},
        {"\\\\?\\UNC\\server\\share\\in.bmp", false},
        {"\\\\server\\share\\in.bmp", false},
        {"\\\\.\\pipe\\tintfold", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::names_a_stream(c.name), c.stream) << c.name;
}

TEST(Windows, AStreamIsRefusedBeforeAnythingIsCreated) {
    // On NTFS, "in.bmp:stream" is part of in.bmp: its output's temporary file would be
    // a stream of the input, written before the rename failed.
    temp_dir dir;
    write_file(dir / "in.bmp", cat_bmp());
    for (const std::string name : {"in.bmp:stream", "in.bmp::$DATA"}) {
        const tool_run run = run_tintfold_exe(dir.path(), {name});
        expect_orderly(run, name);
        EXPECT_EQ(run.out, opening + "There was a problem opening the file!\n") << name;
    }
    // The output's side, which an input refused first never reaches: the save opens
    // the output's folder, then looks at the name.
    const std::string in = utf8(fs::absolute(dir / "in.bmp").u8string());
    platform::folder here;
    ASSERT_FALSE(platform::open_folder(utf8(fs::absolute(dir.path()).u8string()) + "\\", here));
    platform::output_occupant occupant;
    const platform::os_error output = platform::examine_output(here, "in.bmp:st_8.bmp", occupant);
    EXPECT_TRUE(output);
    EXPECT_EQ(output.message, system_text(ERROR_INVALID_NAME));
    platform::folder folder;
    EXPECT_TRUE(platform::open_folder(in + ":", folder));
    EXPECT_EQ(names_in(dir.path()), sorted({"in.bmp"}));
    EXPECT_EQ(read_file(dir / "in.bmp"), cat_bmp());
}

// Whether Ctrl+C can reach the tool: only through a console the test shares with it.
bool has_console() {
    DWORD mode = 0;
    return ::GetConsoleWindow() != nullptr || ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) ||
           ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

TEST(WindowsConsole, CtrlCDuringTheSaveLeavesTheOlderOutputOrTheCompleteNewOne) {
    if (!has_console()) GTEST_SKIP() << "no console to send Ctrl+C through";
    temp_dir dir;
    // An output of almost 2 MB keeps the save long enough to be hit.
    const int width = 1600, height = 1200;
    write_file(dir / "big.bmp", make_bmp24(width, height, random_pixels(width * height, 21, 200)));
    expect_orderly(run_tintfold_exe(dir.path(), {"big.bmp"}), "undisturbed");
    const auto complete = read_file(dir / "big_8.bmp");
    const std::vector<std::uint8_t> older(5000, 0x5A);
    int ended_while_saving = 0;
    for (const int signal : {SIGINT, SIGBREAK}) {
        for (const int delay_ms : {0, 1, 2, 5, 10, 20, 50}) {
            const std::string what = std::string(signal == SIGINT ? "Ctrl+C" : "Ctrl+Break") + " " +
                                     std::to_string(delay_ms) + " ms into the save";
            write_file(dir / "big_8.bmp", older);
            tool_process process(dir.path(), {"big.bmp"});
            ASSERT_TRUE(process.wait_for("Saving as ")) << what;
            ::Sleep(static_cast<DWORD>(delay_ms));
            process.send(signal);
            const tool_run run = process.finish();
            EXPECT_EQ(run.err, "") << what;
            const bool finished = run.exit_status == 0 && run.out.find("Finished in ") != std::string::npos;
            if (!finished) ++ended_while_saving;
            const auto now = read_file(dir / "big_8.bmp");
            EXPECT_TRUE(now == older || now == complete) << what << ": " << now.size() << " bytes";
            if (finished) {
                EXPECT_EQ(now, complete) << what;
            }
            EXPECT_EQ(names_in(dir.path()), sorted({"big.bmp", "big_8.bmp"})) << what;
        }
    }
    EXPECT_GT(ended_while_saving, 0) << "no interruption reached a run in its save";
}

TEST(WindowsConsole, TheConsoleAsTheInputEndsInOrderWithoutWaiting) {
    if (!has_console()) GTEST_SKIP() << "no console for CON to stand for";
    temp_dir dir;
    for (const std::string name : {"CON.bmp", "con", "CONIN$"}) {
        const tool_run run = run_tintfold_exe(dir.path(), {name});
        expect_orderly(run, name);
        EXPECT_EQ(run.out, opening + "There was a problem opening the file!\n") << name;
    }
}

TEST(WindowsConsole, ShowsNamesOutsideTheCodePage) {
    if (!has_console()) GTEST_SKIP() << "no console to show the run's lines on";
    // A screen buffer of its own, read back afterwards.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE screen =
        ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    // Wide enough for the banner; no lower than the window, which the buffer must hold.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
    const SHORT width = std::max<SHORT>(info.dwSize.X, 160), height = std::max<SHORT>(info.dwSize.Y, 20);
    ASSERT_TRUE(::SetConsoleScreenBufferSize(screen, COORD{width, height})) << ::GetLastError();

    temp_dir dir;
    write_file(dir.path() / u8"Ωmega café.bmp", cat_bmp());
    const tool_run run =
        run_tintfold_exe(dir.path(), {utf8(u8"Ωmega café.bmp")}, run_limits{.console_output = screen});
    expect_orderly(run, "on a console");
    std::wstring shown;
    for (SHORT row = 0; row < height; ++row) {
        std::wstring line(width, L' ');
        DWORD n = 0;
        ::ReadConsoleOutputCharacterW(screen, line.data(), width, COORD{0, row}, &n);
        line.resize(line.find_last_not_of(L' ') + 1);
        shown += line + L"\n";
    }
    ::CloseHandle(screen);
    const std::string expected = cat_lines(utf8(u8"Ωmega café.bmp"), utf8(u8"Ωmega café_8.bmp"));
    const std::wstring wide_expected =
        std::filesystem::path(std::u8string(expected.begin(), expected.end())).wstring();
    // Everything but the time, which the console shows in place of "<time>".
    const std::wstring before_time = wide_expected.substr(0, wide_expected.find(L"<time>"));
    EXPECT_EQ(shown.substr(0, before_time.size()), before_time);
    // The time in its unit as the console shows it, the micro sign included.
    const std::wstring time =
        shown.substr(before_time.size(), shown.find(L'\n', before_time.size()) - before_time.size());
    EXPECT_TRUE(std::regex_match(time, std::wregex(L"[0-9.]+(ns|\u00b5s|ms|s)")))
        << utf8(fs::path(time).u8string());
}

// The block as the reader loads it from `bytes`: read from a file, or copied from memory.
pixel_values block_of(const std::vector<std::uint8_t>& bytes, const fs::path* file) {
    const auto load = [](byte_source& source) {
        const bitmap_headers headers = read_bitmap24_headers(source);
        return headers.failure == read_failure::none ? load_bitmap24_pixels(source, headers).pixels
                                                     : pixel_values();
    };
    if (file == nullptr) {
        memory_source memory(bytes);
        return load(memory);
    }
    platform::owned_file opened;
    if (platform::open_input(utf8(file->u8string()), opened))
        throw std::runtime_error("cannot open the input");
    file_source source(opened.get());
    // The block outlives the handle the reader was given.
    return load(source);
}

TEST(WindowsFileInput, GivesTheBytesMemoryGivesWhereverTheBlockStarts) {
    temp_dir dir;
    const int width = 57, height = 41;
    const auto pixels = random_pixels(width * height, 7);
    // The block right behind the headers, behind a larger info header, on a 64 KiB
    // boundary and past it.
    for (const std::uint32_t gap : {0u, 84u, 65536u - 54u, 70000u}) {
        const auto bytes = make_bmp24(width, height, pixels, gap);
        write_file(dir / "in.bmp", bytes);
        const fs::path file = dir / "in.bmp";
        const pixel_values read = block_of(bytes, &file);
        const pixel_values copied = block_of(bytes, nullptr);
        EXPECT_TRUE(
            std::equal(read.data(), read.data() + read.size(), copied.data(), copied.data() + copied.size()))
            << gap;
    }
}

}  // namespace
}  // namespace tintfold::testing
