#pragma once

// Every line the tool prints, and every failure's words: the report is the tool's
// contract with its users, their scripts and the page, so it is written in this one
// place. The stages say what happened as values; the functions here say it in words.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "bitmap/byte_source.h"
#include "bitmap/image_sink.h"
#include "bitmap/read_bitmap24.h"
#include "common/console.h"

namespace tintfold {

inline constexpr std::string_view banner =
    "Tintfold v0.5 tf-cli (04/07/2026) by the Tintfold developers (https://tintfold.invalid/)";

inline constexpr std::string_view rule = "---------------------------------------------------------";
static_assert(rule.size() == 57);

// The step of a save as "Error saving file:" names it: "open", "write", "sync",
// "chown", "chmod", "getxattr", "setxattr", "close", "link", "rename" or "remove".
std::string_view to_text(save_step step);

// A load of the pixel block that failed for want of data or memory, as "Error loading
// image" names it: "EOF", "unexpected EOF" or "out of memory". A failed call is worded
// by its own to_text below; the other values are no such failure, and give "".
std::string_view to_text(read_failure failure);

// The call on the input that failed, as "Error loading image" names it: "read",
// "fstat", "lseek" or "fcntl".
std::string_view to_text(source_call call);

namespace report {

// The banner and the rule of 57 hyphens, the two lines every run begins with. Nothing
// is allocated: they are printed even where no memory is left.
void opening(console& out);
void usage(console& out);
void open_failed(console& out);
void input_name(console& out, std::string_view name);

// The lines for headers the reader did not accept, each thing wrong said once.
void headers_failed(console& out, std::string_view input_name, const bitmap_headers& headers);
void resolution(console& out, std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_pixel);
// The "Padding:" line, for rows followed by `bytes` zero bytes; none for unpadded rows.
void padding(console& out, std::uint32_t bytes);
void load_failed(console& out, std::string_view input_name, const pixel_load& load);
// "Error loading image read photo.bmp: Input/output error": the call, the input and
// the system's words.
void call_failed(console& out, std::string_view input_name, const call_failure& failure);
// The input was cut short, or rewritten, while it was read.
void cut_short_while_read(console& out);
void rewritten_while_read(console& out);
void colours_found(console& out, std::uint64_t count);
void palette_size(console& out, std::uint32_t count);
void no_room_for_indices(console& out);
void saving_as(console& out, std::string_view output_name);
void save_failed(console& out, std::string_view output_name, const save_failure& failure);
// The time line, which ends the report of a run that reached it, with no line break:
// "Finished in " and "0s", "999ns", "1.5µs", "1.000001ms", "1h1m1.5s", exact digits
// with trailing zeros dropped.
void finished(console& out, std::chrono::nanoseconds elapsed);
// Whichever step ran out of memory; nothing is allocated.
void out_of_memory(console& out);

// The lines of a program that runs in a console window of its own and would close it
// with the run (files dropped on it, Send to, a double click).
namespace window {

// After the usage text of a double click, which starts the program without a file.
void how_to_start(console& out);
// Begins the part of the window for one of several files, also one that cannot be
// opened: an empty line after the part before, then the file's name.
void file_part(console& out, std::string_view name, bool first);
// The line after the last file's part: how many converted and which did not.
void summary(console& out, std::size_t files, std::span<const std::string_view> not_converted);
// The window's last line; the run waits for Enter after it.
void press_enter(console& out);

}  // namespace window
}  // namespace report
}  // namespace tintfold
