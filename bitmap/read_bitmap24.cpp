#include "bitmap/read_bitmap24.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "bitmap/bmp_layout.h"

namespace tintfold {
namespace {

std::string read_failure_text(std::string_view input_name, std::string_view reason) {
    std::string text = "read ";
    text += input_name;
    text += ": ";
    text += reason;
    return text;
}

// Loads exactly `size` bytes, or says why not. A source whose length is known is
// checked before anything is allocated, so a header that announces gigabytes in a
// short file costs nothing; a pipe's block grows only as its bytes arrive.
stage_outcome load_block(byte_source& input, std::string_view input_name, console& out, std::uint64_t size,
                         pixel_values& pixels) {
    const auto fail = [&](std::string_view why) {
        report_line(out, "Error loading image", why);
        return stage_outcome::end_run;
    };
    const auto fail_short = [&](std::uint64_t got) {
        if (const auto error = input.last_error()) return fail(read_failure_text(input_name, error.message));
        return fail(got == 0 ? "EOF" : "unexpected EOF");
    };

    if (const auto known = input.remaining(); known && *known < size) return fail_short(*known);
    if (size > std::numeric_limits<std::size_t>::max()) return fail("out of memory");

    // A copy of its own, read once, rather than the file mapped where it lies: every
    // later stage then reads the same bytes, whatever another program does to the
    // file meanwhile (writes through a mapping of its own leave no trace in the file's
    // times), and a file cut short fails a read, not a page in the middle of a stage.
    const bool size_known = input.remaining().has_value();
    constexpr std::size_t first_piece = std::size_t{1} << 20;
    byte_block block =
        size_known ? byte_block::allocate_to_fill(static_cast<std::size_t>(size))
                   : byte_block::allocate(std::min<std::size_t>(static_cast<std::size_t>(size), first_piece));
    if (!block) return fail("out of memory");

    std::size_t got = 0;
    while (true) {
        const std::size_t ask = block.size() - got;
        const std::size_t arrived = input.read(std::span(block.data() + got, ask));
        got += arrived;
        if (got == size) {
            pixels = pixel_values(std::move(block));
            return stage_outcome::continue_run;
        }
        if (arrived < ask) return fail_short(got);
        const std::size_t grown =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{got} * 2));
        if (!block.resize(grown)) return fail("out of memory");
    }
}

}  // namespace

stage_outcome read_bitmap24(byte_source& input, std::string_view input_name, console& out,
                            bitmap_geometry& geometry, pixel_values& pixels) {
    // Short reads leave zeros behind, and the checks below then speak for them.
    std::array<std::uint8_t, bmp::file_header_bytes> file_header{};
    input.read(file_header);
    if (file_header[0] != 'B' || file_header[1] != 'M') {
        report_line(out, "This file does not look like a bitmap image...");
        return stage_outcome::end_run;
    }

    std::array<std::uint8_t, bmp::info_header_bytes> info_header{};
    input.read(info_header);
    // Width and height are the signed fields the format defines; reading only their
    // low 16 bits would turn a width of 70000 into 4464 and garble the image silently.
    const std::int32_t width = bmp::get_i32(&info_header[4]);
    const std::int32_t height = bmp::get_i32(&info_header[8]);
    const std::uint32_t bits = bmp::get_u16(&info_header[14]);
    const std::uint32_t compression = bmp::get_u32(&info_header[16]);

    bool refused = false;
    if (width <= 0 || height <= 0) {
        report_line(out, "Zero or negative resolution...");
        refused = true;
    }
    if (width > bmp::largest_side || height > bmp::largest_side) {
        report_line(out, "Resolution too large...");
        refused = true;
    }
    if (bits != 24) {
        report_line(out, "Images should be 24bit colour.");
        refused = true;
    }
    // Compressed or bit-field data is no run of pixel triples; read as one it would
    // convert into noise and report success.
    if (compression != 0) {
        report_line(out, "Images should be uncompressed.");
        refused = true;
    }
    if (refused) {
        report_line(out, "Aborted conversion!");
        return stage_outcome::end_run;
    }

    geometry.width = static_cast<std::uint32_t>(width);
    geometry.height = static_cast<std::uint32_t>(height);
    geometry.bits_per_pixel = bits;
    report_line(out, "Resolution:", width, "x", height, "x", bits);

    const std::uint64_t row_bytes = std::uint64_t{bits / 8} * geometry.width;
    geometry.row_padding_in = row_padding(row_bytes);
    if (geometry.row_padding_in > 0) report_line(out, "Padding:", geometry.row_padding_in);

    // Encoders with larger info headers (108 and 124 bytes are common) put the pixels
    // further on; the offset field says where.
    const std::uint32_t offset = bmp::get_u32(&file_header[10]);
    if (offset > bmp::headers_bytes) {
        const std::uint64_t gap = offset - bmp::headers_bytes;
        if (input.skip(gap) < gap) {
            const auto error = input.last_error();
            report_line(out, "Error loading image",
                        error ? read_failure_text(input_name, error.message) : "EOF");
            return stage_outcome::end_run;
        }
    }

    const std::uint64_t block_bytes = geometry.height * (row_bytes + geometry.row_padding_in);
    return load_block(input, input_name, out, block_bytes, pixels);
}

}  // namespace tintfold
