#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bitmap/byte_source.h"
#include "bitmap/image_sink.h"
#include "common/console.h"

namespace tintfold {

// How a conversion ended: with the image saved; with headers of a file this tool does
// not convert; or, for a file it would convert, without the image.
enum class run_outcome : std::uint8_t { converted, refused, failed };

// Why a run gave no image, one reason for each failure line the report prints.
enum class failure_reason : std::uint8_t {
    not_a_bitmap,   // "This file does not look like a bitmap image..."
    zero_size,      // "Zero or negative resolution..."
    too_large,      // "Resolution too large..."
    not_24_bit,     // "Images should be 24bit colour."
    compressed,     // "Images should be uncompressed."
    no_pixels,      // the pixel block is missing: "EOF"
    cut_short,      // the file ends inside the pixel block, or was cut short while read
    read_error,     // the system failed a read
    changed,        // the file was rewritten while it was read
    out_of_memory,  // whichever step ran out of it
    save_failed,    // the image could not be saved
};

// What a conversion found and how it ended, as the report says it in words.
struct conversion_facts {
    run_outcome outcome = run_outcome::failed;
    // In the order the report gives them; each at most once.
    std::array<failure_reason, 11> reasons{};
    std::uint8_t reason_count = 0;
    // Known once the headers were accepted.
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    // The header's field, once the file is a bitmap whose headers could be read.
    std::optional<std::uint32_t> bits_per_pixel;
    // The "Unique Colours:" and the "Colours :" figures, once the run reached them.
    std::optional<std::uint64_t> colours_found;
    std::optional<std::uint32_t> palette_size;

    void add(failure_reason reason) { reasons[reason_count++] = reason; }
};

// One conversion, from the "In:" line to "Finished in": reads the 24-bit image from
// `input` (positioned at its start; `input_name` is what the user called it), runs the
// census, the palette selection and the mapping, and hands the 8-bit image to `output`
// under the name the input's name gives. Every line goes to `out`. The time line
// counts from `start`, and is printed once the run reached the save, whether or not
// the sink managed to save: a run that ends earlier has said why.
conversion_facts convert(std::string_view input_name, byte_source& input, image_sink& output, console& out,
                         std::chrono::steady_clock::time_point start);

}  // namespace tintfold
