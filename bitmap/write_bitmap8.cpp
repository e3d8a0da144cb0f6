#include "bitmap/write_bitmap8.h"

#include <span>

#include "bitmap/bmp_layout.h"
#include "common/platform/files.h"

namespace tintfold {
namespace {

constexpr std::size_t bytes_per_palette_entry = 4;

// Whether `at` falls inside a UTF-8 character of `name`: behind a lead byte whose
// sequence reaches past it. Names on Windows are text, and a cut character there turns
// into U+FFFD, so that two different names would share an output.
bool inside_utf8_character(std::string_view name, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
    if (at == 0 || at >= name.size() || (byte(at) & 0xC0) != 0x80) return false;
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        const unsigned char lead = byte(at - back);
        if ((lead & 0xC0) == 0x80) continue;
        const std::size_t length = (lead & 0xE0) == 0xC0   ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 1;
        return length > back;
    }
    return false;
}

}  // namespace

std::string output_name(std::string_view input_name) {
    const std::size_t last_part = input_name.size() - platform::last_component_start(input_name);
    const bool cut = last_part >= 4 && !inside_utf8_character(input_name, input_name.size() - 4);
    std::string name(input_name.substr(0, cut ? input_name.size() - 4 : input_name.size()));
    name += "_8.bmp";
    return name;
}

std::vector<std::uint8_t> bitmap8_head(const bitmap_geometry& geometry, const palette& table) {
    const std::uint32_t count = static_cast<std::uint32_t>(table.count);
    const std::uint32_t pixel_offset =
        static_cast<std::uint32_t>(bmp::headers_bytes + bytes_per_palette_entry * count);
    const std::uint64_t rows_bytes = output_block_bytes(geometry);
    // The field has 32 bits; the largest image (65535 x 65535) needs 33, and then the
    // value wraps as it does in every other writer.
    const std::uint32_t file_bytes = static_cast<std::uint32_t>(pixel_offset + rows_bytes);

    std::vector<std::uint8_t> head(pixel_offset, 0);
    std::uint8_t* f = head.data();
    f[0] = 'B';
    f[1] = 'M';
    bmp::put_u32(f + 2, file_bytes);
    bmp::put_u32(f + 10, pixel_offset);

    std::uint8_t* info = f + bmp::file_header_bytes;
    bmp::put_u32(info + 0, bmp::info_header_bytes);
    bmp::put_u32(info + 4, geometry.width);
    bmp::put_u32(info + 8, geometry.height);
    bmp::put_u16(info + 12, 1);
    bmp::put_u16(info + 14, 8);
    bmp::put_u32(info + 32, count);

    std::uint8_t* entry = f + bmp::headers_bytes;
    for (std::size_t s = 0; s < count; ++s, entry += bytes_per_palette_entry) {
        entry[0] = table.slots[s].blue;
        entry[1] = table.slots[s].green;
        entry[2] = table.slots[s].red;
    }
    return head;
}

save_failure write_bitmap8(const std::string& name, const bitmap_geometry& geometry, const palette& table,
                           const index_rows& indices, image_sink& output) {
    const std::vector<std::uint8_t> head = bitmap8_head(geometry, table);
    const std::span<const std::uint8_t> parts[] = {head, std::span(indices.data(), indices.size())};
    return output.save(name, parts);
}

}  // namespace tintfold
