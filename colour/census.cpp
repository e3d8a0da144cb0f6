#include "colour/census.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "common/palette.h"

namespace tintfold {
namespace {

using census_tables::positions_by_colour;
using census_tables::seen_bits;
using census_tables::seen_table;

// Up to this many pixels (128 x 128), the colours seen are kept in a hash table sized
// to the image rather than in a table for every possible colour. Those tables' pages
// come zeroed and only those a colour reaches are touched, but a photograph's colours
// reach most of them: a 48 x 48 crop faulted 168 pages in with the bitmap and 131 with
// the hash table, and ran about 0.3 ms faster with the hash table; from 200 x 200 on
// the bitmap was faster (perf stat, task-clock, 40 runs each).
constexpr std::uint64_t small_image_pixels = std::uint64_t{1} << 14;

// Pixels looked up in the hash table before the table of every colour is made. A
// photograph brings its 257th colour within its first row or so, and is spared a table
// whose 32 MiB cost nothing where the system hands out zeroed pages, but 0.1 s to clear
// in a browser.
constexpr std::uint32_t hashed_pixels = 4096;

std::uint64_t pixels_of(const bitmap_geometry& geometry) {
    return std::uint64_t{geometry.width} * geometry.height;
}

}  // namespace

colour_census::colour_census(const bitmap_geometry& geometry)
    : geometry_(geometry),
      hashed_rows_(pixels_of(geometry) <= small_image_pixels
                       ? geometry.height
                       : std::clamp<std::uint32_t>(hashed_pixels / geometry.width, 1, geometry.height)) {
    assert(geometry.width >= 1 && geometry.height >= 1);  // the reader takes no smaller image
}

void colour_census::count_rows(const std::uint8_t* rows, std::uint32_t count) {
    if (row_ == 0) {
        found_.colours =
            colour_set(static_cast<std::size_t>(std::min(pixels_of(geometry_), std::uint64_t{1} << 24)));
        found_.positions = index_rows::allocate(static_cast<std::size_t>(output_block_bytes(geometry_)));
        if (!found_.positions) start_collecting();
    }
    rows_ = rows;
    first_row_ = row_;
    const std::uint32_t end = row_ + count;
    if (positions_kept() && row_ < hashed_rows_) {
        end_row_ = std::min(end, hashed_rows_);
        if (!write_positions(by_hash_)) {
            start_collecting();
        } else if (row_ == hashed_rows_ && row_ < geometry_.height) {
            look_up_by_colour();
        }
    }
    end_row_ = end;
    if (positions_kept() && row_ < end) {
        const bool to_the_end = by_colour_ ? write_positions(*by_colour_) : write_positions(by_hash_);
        if (!to_the_end) start_collecting();
    }
    if (!positions_kept()) borrow_if_own_colours();
    std::visit(
        [this](auto& seen) {
            if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(seen)>, std::monostate>)
                collect_rest(seen);
        },
        seen_);
}

// The first stretch, over the rows at hand. False when it stopped at the 257th colour.
template <class Positions>
bool colour_census::write_positions(Positions& positions) {
    const std::uint32_t width = geometry_.width;
    const std::size_t pixel_stride = input_stride(geometry_);
    const std::size_t index_stride = output_stride(geometry_);
    colour_set& set = found_.colours;
    int count = static_cast<int>(set.size());
    // A store through a byte pointer may, for all the compiler knows, change the table's
    // pointer to its entries, which it would then load again at every step, at a cost
    // that varied with where that pointer happened to lie; a copy held here stays in a
    // register.
    const auto& lookups = positions.lookups();
    // One pixel at a time; false when its colour would be the 257th.
    const auto one = [&](packed_colour colour, std::uint8_t* q) {
        int position = positions.find(colour);
        if (position < 0) {
            if (count == static_cast<int>(palette::max_slots)) return false;
            position = count++;
            positions.add(colour, position);
            set.append(colour);
        }
        *q = static_cast<std::uint8_t>(position);
        return true;
    };
    for (; row_ < end_row_; ++row_) {
        const std::uint8_t* p = rows_ + (row_ - first_row_) * pixel_stride;
        std::uint8_t* const q = found_.positions.data() + row_ * index_stride;
        zero_output_padding(geometry_, q);
        std::uint32_t x = 0;
        // Four pixels a step, their slots stored as one word, while a pixel follows them
        // (its first byte comes along with the fourth's load). A colour not seen before
        // has position -1, which sets every high bit of the combined word; the step is
        // then taken again a pixel at a time.
        for (; x + 4 < width; x += 4, p += 12) {
            const int a = lookups.find(load_colour(p));
            const int b = lookups.find(load_colour(p + 3));
            const int c = lookups.find(load_colour(p + 6));
            const int d = lookups.find(load_colour(p + 9));
            if (((a | b | c | d) & 0x100) == 0) [[likely]] {
                const std::uint32_t four =
                    static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 |
                    static_cast<std::uint32_t>(c) << 16 | static_cast<std::uint32_t>(d) << 24;
                std::memcpy(q + x, &four, 4);
                continue;
            }
            for (std::uint32_t k = 0; k < 4; ++k) {
                if (!one(load_colour(p + 3 * k), q + x + k)) {
                    x_ = x + k;
                    return false;
                }
            }
        }
        // The last pixel of a row may end the rows at hand, so it is read byte by byte.
        for (; x < width; ++x, p += 3) {
            if (!one(x + 1 < width ? load_colour(p) : pack_colour(p), q + x)) {
                x_ = x;
                return false;
            }
        }
    }
    return true;
}

// The second stretch, over the rows at hand from where the walk stands: the set from
// the colours alone.
template <class Seen>
void colour_census::collect_rest(Seen& seen) {
    auto&& marks = seen.marks();
    if (found_.colours.borrowing()) {
        count_own_colours(marks);
        if (found_.colours.borrowing()) return;
    }
    const std::uint32_t width = geometry_.width;
    const std::size_t pixel_stride = input_stride(geometry_);
    colour_set::appender set(found_.colours);
    const auto count = [&](packed_colour colour) {
        if (marks.first(colour)) set.add(colour);
    };
    for (; row_ < end_row_; ++row_, x_ = 0) {
        const std::uint8_t* const row_start = rows_ + (row_ - first_row_) * pixel_stride;
        const std::uint8_t* p = row_start + std::size_t{3} * x_;
        const std::uint8_t* const last = row_start + std::size_t{3} * (width - 1);
        if constexpr (std::is_same_v<Seen, seen_bits>) {
            constexpr std::size_t ahead = seen_bits::marker::look_ahead;
            if (p + 3 * ahead < last) {
                for (const std::uint8_t* const stop = last - 3 * ahead; p != stop; p += 3) {
                    marks.prefetch(load_colour(p + 3 * ahead));
                    count(load_colour(p));
                }
            }
        }
        for (; p < last; p += 3) count(load_colour(p));
        count(pack_colour(p));
    }
}

// While the colours borrow the pixels: each pixel's colour only marked, up to the first
// that repeats an earlier one, where the set copies the pixels before it and the walk
// goes on after it.
template <class Marks>
void colour_census::count_own_colours(Marks& marks) {
    const std::uint32_t width = geometry_.width;
    const std::size_t pixel_stride = input_stride(geometry_);
    std::size_t own = 0;
    for (; row_ < end_row_; ++row_, x_ = 0) {
        const std::uint8_t* const row_start = rows_ + (row_ - first_row_) * pixel_stride;
        for (std::uint32_t x = x_; x < width; ++x) {
            const std::uint8_t* const p = row_start + std::size_t{3} * x;
            if constexpr (std::is_same_v<std::remove_cvref_t<Marks>, seen_bits::marker>) {
                constexpr std::uint32_t ahead = seen_bits::marker::look_ahead;
                if (x + ahead + 1 < width) marks.prefetch(load_colour(p + 3 * ahead));
            }
            // The last pixel of a row may end the rows at hand, so it is read byte by byte.
            if (!marks.first(x + 1 < width ? load_colour(p) : pack_colour(p))) {
                found_.colours.take_borrowed(own);
                found_.colours.stop_borrowing();
                x_ = x + 1;
                if (x_ == width) {
                    x_ = 0;
                    ++row_;
                }
                return;
            }
            ++own;
        }
    }
    found_.colours.take_borrowed(own);
}

// The colours borrow the pixels from the 257th colour on, when it is the 257th pixel
// and its rows stay.
void colour_census::borrow_if_own_colours() {
    colour_set& set = found_.colours;
    // A reader that says its rows stay hands each piece right after the last.
    assert(!set.borrowing() || rows_ == set.borrowed() + first_row_ * input_stride(geometry_));
    if (!rows_stay_) return;
    // Decided once, at the rows that brought the 257th colour.
    rows_stay_ = false;
    if (input_padding(geometry_) == 0 && first_row_ == 0 &&
        set.size() == std::uint64_t{row_} * geometry_.width + x_)
        set.borrow(rows_);
}

void colour_census::restore_rows(std::uint8_t* into, std::uint32_t count) const {
    const std::uint32_t width = geometry_.width;
    const std::size_t pixel_stride = input_stride(geometry_);
    const std::size_t index_stride = output_stride(geometry_);
    const std::uint8_t* const colours = found_.colours.triples().data();
    for (std::uint32_t row = 0; row < count; ++row) {
        const std::uint8_t* const q = found_.positions.data() + row * index_stride;
        std::uint8_t* const p = into + row * pixel_stride;
        for (std::uint32_t x = 0; x < width; ++x) std::memcpy(p + 3 * x, colours + 3 * q[x], 3);
        std::memset(p + input_pixel_bytes(geometry_), 0, input_padding(geometry_));
    }
}

census colour_census::finish() {
    if (!positions_kept()) found_.positions = index_rows();
    // The tables of the colours seen give their pages back before the later stages
    // ask for theirs.
    by_colour_.reset();
    seen_.emplace<std::monostate>();
    return std::move(found_);
}

// The seen-table for the image's size, holding the colours so far.
void colour_census::start_collecting() {
    const std::uint64_t pixels = pixels_of(geometry_);
    const auto fill = [&](auto& seen) {
        auto&& marks = seen.marks();
        const std::span<const std::uint8_t> so_far = found_.colours.triples();
        for (std::size_t i = 0; i < so_far.size(); i += 3) marks.first(pack_colour(&so_far[i]));
    };
    if (pixels <= small_image_pixels) {
        fill(seen_.emplace<seen_table>(pixels));
    } else {
        fill(seen_.emplace<seen_bits>());
    }
}

// Without memory for the table, the hash table goes on serving.
void colour_census::look_up_by_colour() {
    auto table = std::make_unique<positions_by_colour>();
    if (!*table) return;
    const std::span<const std::uint8_t> so_far = found_.colours.triples();
    for (std::size_t i = 0; i < so_far.size(); i += 3)
        table->add(pack_colour(&so_far[i]), static_cast<int>(i / 3));
    by_colour_ = std::move(table);
}

}  // namespace tintfold
