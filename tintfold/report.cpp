/*
 * Puts the values that the stages hand over into words and sends them to the console. The to_text
 * functions turn enum values into literals, which the failure lines join with a file name and the
 * system's message. Those joined texts and the summary are built as strings and may throw
 * std::bad_alloc; the time line uses a fixed buffer instead. It also leaves its line open, so the
 * window functions ask the console about that before they print.
 */
#include "tintfold/report.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace tintfold {
namespace {

// A line of fixed room, written without the heap: the time line follows a save that
// has replaced the older output, and a failed allocation then would report a failure
// over a saved image.
class fixed_text {
  public:
    void add(std::string_view text) {
        // Text beyond the room left is cut off: with 60 bytes held, a ten-byte text adds its first
        // 4. So size_ never passes the array's end and the subtraction cannot wrap.
        const std::size_t n = std::min(text.size(), sizeof bytes_ - size_);
        std::memcpy(bytes_ + size_, text.data(), n);
        size_ += n;
    }
    void add_number(std::uint64_t number) {
        // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars cannot
        // run out of room and its error code need not be read.
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    // `units` digits of `count` go behind the decimal point; trailing zeros are dropped.
    void add_with_decimals(std::uint64_t count, int units) {
        // scale becomes ten to the power of `units`: 1500 with 3 units gives scale 1000, whole
        // part 1 and fraction 500.
        std::uint64_t scale = 1;
        for (int i = 0; i < units; ++i) scale *= 10;
        add_number(count / scale);
        std::uint64_t fraction = count % scale;
        // A whole number ends here without a point. The loop below relies on this return, since a
        // zero fraction would keep it running forever.
        if (fraction == 0) return;
        // Shrinking scale along with the fraction keeps the digits in their places: 500 of 1000
        // becomes 5 of 10, so 1500 reads "1.5".
        while (fraction % 10 == 0) {
            fraction /= 10;
            scale /= 10;
        }
        // For 1000001 with 6 units the fraction is 1 and scale 1000000: the places from 100000
        // down to 10 exceed 1 and give five zeros, hence "1.000001".
        add(".");
        // The zeros that lead the fraction, then its digits.
        for (std::uint64_t place = scale / 10; place > fraction; place /= 10) add("0");
        add_number(fraction);
    }
    std::string_view view() const { return {bytes_, size_}; }

  private:
    char bytes_[64];  // "Finished in " and the longest time, "-2562047h47m16.854775808s"
    std::size_t size_ = 0;
};

// The size of the duration picks the unit: whole nanoseconds below 1000, then microseconds or
// milliseconds with decimals, and from one second on hours, minutes and seconds. The sign is
// written first, so the thresholds see the magnitude alone.
void add_elapsed(fixed_text& text, std::chrono::nanoseconds duration) {
    const std::int64_t d = duration.count();
    if (d == 0) return text.add("0s");
    // Negating in unsigned arithmetic is defined even for the lowest 64-bit value, whose
    // magnitude, 9223372036854775808, does not fit the signed type.
    const std::uint64_t n = d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
    if (d < 0) text.add("-");
    if (n < 1'000) {
        text.add_number(n);
        return text.add("ns");
    }
    if (n < 1'000'000) {
        text.add_with_decimals(n, 3);
        return text.add("\u00b5s");
    }
    if (n < 1'000'000'000) {
        text.add_with_decimals(n, 6);
        return text.add("ms");
    }
    const std::uint64_t minutes = n / 60'000'000'000;
    const std::uint64_t hours = minutes / 60;
    if (hours > 0) {
        text.add_number(hours);
        text.add("h");
    }
    // The test is on the total minutes, not the remainder, so a full hour still shows its zero:
    // 3600 seconds give "1h0m0s".
    if (minutes > 0) {
        text.add_number(minutes % 60);
        text.add("m");
    }
    text.add_with_decimals(n % 60'000'000'000, 9);
    text.add("s");
}

}  // namespace

std::string_view to_text(save_step step) {
    switch (step) {
        case save_step::open:
            return "open";
        case save_step::write:
            return "write";
        case save_step::sync:
            return "sync";
        case save_step::chown:
            return "chown";
        case save_step::chmod:
            return "chmod";
        case save_step::getxattr:
            return "getxattr";
        case save_step::setxattr:
            return "setxattr";
        case save_step::close:
            return "close";
        case save_step::link:
            return "link";
        case save_step::remove:
            return "remove";
        case save_step::rename:
            break;
    }
    return "rename";
}

std::string_view to_text(read_failure failure) {
    switch (failure) {
        case read_failure::eof:
            return "EOF";
        case read_failure::unexpected_eof:
            return "unexpected EOF";
        case read_failure::out_of_memory:
            return "out of memory";
        default:
            return "";
    }
}

std::string_view to_text(source_call call) {
    switch (call) {
        case source_call::status:
            return "fstat";
        case source_call::seek:
            return "lseek";
        case source_call::flags:
            return "fcntl";
        case source_call::read:
            break;
    }
    return "read";
}

namespace report {

void opening(console& out) {
    out.print(banner);
    out.print("\n");
    out.print(rule);
    out.print("\n");
}

void usage(console& out) {
    report_line(out, "Converts 24bit bitmap to a palette optimised 8bit bitmap.");
    report_line(out, "Usage: tintfold myfile.bmp");
}

void open_failed(console& out) { report_line(out, "There was a problem opening the file!"); }

void input_name(console& out, std::string_view name) { report_line(out, "In:", name); }

void headers_failed(console& out, std::string_view input_name, const bitmap_headers& headers) {
    if (headers.failure == read_failure::unreadable) {
        call_failed(out, input_name, headers.unreadable);
        return;
    }
    if (headers.failure == read_failure::not_a_bitmap) {
        report_line(out, "This file does not look like a bitmap image...");
        return;
    }
    // Several refusals can hold at once, and each gets its own line. note_refusal in convert.cpp
    // tests them in the same order, which keeps the recorded reasons in step with the printed
    // lines.
    const header_refusals& refused = headers.refusals;
    if (refused.resolution_not_positive) report_line(out, "Zero or negative resolution...");
    if (refused.resolution_too_large) report_line(out, "Resolution too large...");
    if (refused.not_24_bit) report_line(out, "Images should be 24bit colour.");
    if (refused.compressed) report_line(out, "Images should be uncompressed.");
    report_line(out, "Aborted conversion!");
}

void resolution(console& out, std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_pixel) {
    report_line(out, "Resolution:", width, "x", height, "x", bits_per_pixel);
}

void padding(console& out, std::uint32_t bytes) {
    // convert calls this for the input's rows and again for the output's, so a run may show two
    // such lines, one or none.
    if (bytes > 0) report_line(out, "Padding:", bytes);
}

void load_failed(console& out, std::string_view input_name, const pixel_load& load) {
    // A failed call is taken out first, because to_text gives an empty text for it.
    if (load.failure == read_failure::unreadable) {
        call_failed(out, input_name, load.unreadable);
        return;
    }
    report_line(out, "Error loading image", to_text(load.failure));
}

void call_failed(console& out, std::string_view input_name, const call_failure& failure) {
    std::string why(to_text(failure.call));
    why += ' ';
    why += input_name;
    why += ": ";
    why += failure.system_message;
    report_line(out, "Error loading image", why);
}

void cut_short_while_read(console& out) {
    report_line(out, "Error loading image", to_text(read_failure::unexpected_eof));
}

void rewritten_while_read(console& out) {
    report_line(out, "Error loading image", "the file changed while it was read");
}

void colours_found(console& out, std::uint64_t count) { report_line(out, "Unique Colours:", count); }

void palette_size(console& out, std::uint32_t count) { report_line(out, "Colours : ", count); }

void no_room_for_indices(console& out) { report_line(out, "Not enough memory for the converted image!"); }

void saving_as(console& out, std::string_view output_name) { report_line(out, "Saving as ", output_name); }

namespace {

void save_step_failed(console& out, save_step step, std::string_view name, const platform::os_error& error) {
    // The step and the name make one operand, as "open photos/cat_8.bmp:", so that the
    // label's own space is the only one before it.
    std::string what(to_text(step));
    what += ' ';
    what += name;
    what += ':';
    report_line(out, "Error saving file:", what, error.message);
}

}  // namespace

// May print two lines: the step that stopped the save, with the output's name, and, if a file
// stayed behind, a "remove" line with that file's name and its own error.
void save_failed(console& out, std::string_view output_name, const save_failure& failure) {
    save_step_failed(out, failure.step, output_name, failure.error);
    // What the user must remove by hand.
    if (!failure.left_behind.empty())
        save_step_failed(out, save_step::remove, failure.left_behind, failure.not_removed);
}

void finished(console& out, std::chrono::nanoseconds elapsed) {
    fixed_text line;
    line.add("Finished in ");
    add_elapsed(line, elapsed);
    // With no line break here the console's line stays open, which empty_line_after and
    // press_enter allow for.
    out.print(line.view());
}

void out_of_memory(console& out) { out.print("Not enough memory for the conversion!\n"); }

namespace window {
namespace {

// An empty line after the part before, whose report may have left its time line open.
void empty_line_after(console& out) { out.print(out.line_open() ? "\n\n" : "\n"); }

}  // namespace

void how_to_start(console& out) { report_line(out, "To convert images, drop BMP files onto tintfold.exe."); }

void file_part(console& out, std::string_view name, bool first) {
    if (!first) empty_line_after(out);
    report_line(out, "---", name);
}

void summary(console& out, std::size_t files, std::span<const std::string_view> not_converted) {
    empty_line_after(out);
    // not_converted must not hold more names than `files`, or the unsigned subtraction wraps.
    // Three files of which b.bmp failed give "3 files: 2 converted, 1 not converted: b.bmp".
    std::string line =
        std::to_string(files) + " files: " + std::to_string(files - not_converted.size()) + " converted";
    if (!not_converted.empty()) {
        line += ", " + std::to_string(not_converted.size()) + " not converted:";
        for (std::size_t i = 0; i < not_converted.size(); ++i) {
            line += i == 0 ? " " : ", ";
            line += not_converted[i];
        }
    }
    report_line(out, line);
}

void press_enter(console& out) {
    // After a time line the first break only ends that line; without it the prompt would run on
    // behind the time.
    out.print(out.line_open() ? "\nPress Enter to close this window." : "Press Enter to close this window.");
}

}  // namespace window
}  // namespace report
}  // namespace tintfold
