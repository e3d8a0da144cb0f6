#pragma once

#include <cstdint>
#include <string>

#include "bitmap/byte_source.h"
#include "colour/census.h"
#include "common/bitmap_geometry.h"
#include "common/byte_block.h"

namespace tintfold {

// Why the reader gives no image.
enum class read_failure : std::uint8_t {
    none,
    not_a_bitmap,    // no "BM" at the start
    refused,         // headers of a kind this tool does not convert (see header_refusals)
    eof,             // the data ends before the pixel block begins
    unexpected_eof,  // the data ends inside the pixel block
    unreadable,      // a call on the source failed (see call_failure)
    out_of_memory,   // no room for the pixel block
};

// Everything that is wrong with headers that were refused, each of them said.
struct header_refusals {
    bool resolution_not_positive = false;
    bool resolution_too_large = false;
    bool not_24_bit = false;
    bool compressed = false;

    friend bool operator==(const header_refusals&, const header_refusals&) = default;
};

// The call that failed, and the system's words for why, when a read is unreadable.
struct call_failure {
    source_call call = source_call::read;
    std::string system_message;
};

struct bitmap_headers {
    read_failure failure = read_failure::none;  // none, not_a_bitmap, refused or unreadable
    header_refusals refusals;                   // when refused
    call_failure unreadable;                    // when unreadable
    bitmap_geometry geometry;                   // when accepted
    std::uint32_t bits_per_pixel = 0;           // the field as read, once the file is a bitmap
    std::uint32_t pixel_offset = 0;             // where the offset field says the pixels start
    bool top_down = false;                      // rows stored top row first (a negative height)
};

// Reads and checks the headers of `input`, positioned at its start. A file that ends
// inside them reads as zeros there, which the checks speak for; a failed call is
// reported as such.
bitmap_headers read_bitmap24_headers(byte_source& input);

struct pixel_load {
    read_failure failure = read_failure::none;  // none or one of eof onwards
    call_failure unreadable;                    // when unreadable
    pixel_values pixels;                        // the whole block, when none, unless the census let it go
};

// Loads the pixel block that accepted `headers` announce, from `input`, positioned
// just behind the headers, a piece at a time, each counted by `counting` when there
// is a census: while it can tell every row so far again, the next piece is read over
// the last, and when it can to the end, the block is let go. Whatever order the file
// stores them in, the rows come out and are counted bottom row first. The census's
// colours may be the block's own pixels (rows_stay_put): the block is to be kept as
// long as they are in use. The caller keeps the source and closes it.
pixel_load load_bitmap24_pixels(byte_source& input, const bitmap_headers& headers,
                                colour_census* counting = nullptr);

}  // namespace tintfold
