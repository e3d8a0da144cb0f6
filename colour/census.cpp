#include "colour/census.h"

#include <hwy/cache_control.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/palette.h"

namespace tintfold {
namespace {

// How many pixels ahead the census asks for the seen-bit of a colour. With many
// colours the 2 MiB of seen-bits miss the cache at random; asking early overlaps those
// misses with the work on the pixels in between.
constexpr std::size_t look_ahead = 32;

// Up to this many pixels (128 x 128), the colours seen are kept in a hash table sized
// to the image rather than in a table for every possible colour. Those tables' pages
// come zeroed and only those a colour reaches are touched, but a photograph's colours
// reach most of them: a 48 x 48 crop faulted 168 pages in with the bitmap and 131 with
// the hash table, and ran about 0.3 ms faster with the hash table; from 200 x 200 on
// the bitmap was faster (perf stat, task-clock, 40 runs each).
constexpr std::uint64_t small_image_pixels = std::uint64_t{1} << 14;

template <class T>
struct release_with_free {
    void operator()(T* p) const { std::free(p); }
};

// Each colour's position in the set, while there are at most 256: an entry for every
// possible colour answers with one load and no branch on the image's data, whatever
// its layout. An entry holds the position plus one, 0 for a colour not seen: 16 bits,
// since a byte has no room for 256 positions and "not seen" (a byte with position 0
// as a special case made the compiler branch on it, mispredicted on every pixel of
// that colour where colours change at every pixel). calloc's fresh pages come zeroed,
// and only those the colours reach are touched, at most 257 of the 32 MiB.
class positions_by_colour {
  public:
    positions_by_colour()
        : table_(static_cast<std::uint16_t*>(std::calloc(all_colours, sizeof(std::uint16_t)))) {}
    explicit operator bool() const { return table_ != nullptr; }
    // The colour's position, or -1.
    int find(packed_colour colour) const { return table_[colour] - 1; }
    void add(packed_colour colour, int position) {
        table_[colour] = static_cast<std::uint16_t>(position + 1);
    }

  private:
    static constexpr std::size_t all_colours = std::size_t{1} << 24;
    std::unique_ptr<std::uint16_t[], release_with_free<std::uint16_t>> table_;
};

// The same in an open-addressed table at most half full: for a small image, and for
// the first pixels of any (see walker_of).
class positions_by_hash {
  public:
    int find(packed_colour colour) const {
        for (std::size_t i = home(colour);; i = (i + 1) % places) {
            if (colours_[i] == colour) return positions_[i];
            if (colours_[i] == no_colour) return -1;
        }
    }
    void add(packed_colour colour, int position) {
        std::size_t i = home(colour);
        while (colours_[i] != no_colour) i = (i + 1) % places;
        colours_[i] = colour;
        positions_[i] = static_cast<std::uint8_t>(position);
    }

  private:
    static constexpr std::size_t places = 2 * palette::max_slots;
    static constexpr packed_colour no_colour = 0xFFFFFFFF;
    static std::size_t home(packed_colour colour) { return (colour * 0x9E3779B1u) >> 23; }
    std::vector<packed_colour> colours_ = std::vector<packed_colour>(places, no_colour);
    std::vector<std::uint8_t> positions_ = std::vector<std::uint8_t>(places);
};

// One bit per possible colour (2 MiB) answers "seen before?" without hashing. calloc's
// fresh pages come zeroed, so only those the image's colours reach are ever touched.
class seen_bits {
  public:
    explicit seen_bits(std::uint64_t /*pixels*/)
        : bits_(static_cast<std::uint64_t*>(std::calloc(all_colours / 64, sizeof(std::uint64_t)))) {
        if (!bits_) throw std::bad_alloc();
    }
    static constexpr bool reads_ahead = true;
    void prefetch(packed_colour colour) const { hwy::Prefetch(&bits_[colour >> 6]); }
    // True the first time a colour is given.
    bool first(packed_colour colour) {
        std::uint64_t& word = bits_[colour >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (colour & 63);
        if ((word & bit) != 0) return false;
        word |= bit;
        return true;
    }

  private:
    static constexpr std::size_t all_colours = std::size_t{1} << 24;
    std::unique_ptr<std::uint64_t[], release_with_free<std::uint64_t>> bits_;
};

// The colours seen, in an open-addressed table at most half full.
class seen_table {
  public:
    explicit seen_table(std::uint64_t pixels)
        : bits_(static_cast<int>(std::bit_width(std::max<std::uint64_t>(pixels, 8) * 2 - 1))),
          places_(std::size_t{1} << bits_, no_colour) {}
    static constexpr bool reads_ahead = false;
    void prefetch(packed_colour) const {}
    bool first(packed_colour colour) {
        const std::size_t mask = places_.size() - 1;
        for (std::size_t i = (colour * 0x9E3779B1u) >> (32 - bits_);; i = (i + 1) & mask) {
            if (places_[i] == colour) return false;
            if (places_[i] == no_colour) {
                places_[i] = colour;
                return true;
            }
        }
    }

  private:
    static constexpr packed_colour no_colour = 0xFFFFFFFF;
    int bits_;
    std::vector<packed_colour> places_;
};

// The census walks the pixels in two stretches: while the colours number at most 256
// it writes each pixel's position as it goes, and from the pixel that brings the 257th
// on it only collects colours. The rows come a few at a time: `pixels` holds rows
// `first_row` up to `end_row`, and `row` and `x` say where the walk stands.
struct walk {
    const bitmap_geometry& geometry;
    colour_set& set;
    std::uint8_t* next;  // where the next new colour goes in the set
    const std::uint8_t* pixels = nullptr;
    std::uint32_t first_row = 0;
    std::uint32_t end_row = 0;
    std::uint32_t row = 0;
    std::uint32_t x = 0;

    std::size_t pixel_stride() const { return std::size_t{3} * geometry.width + geometry.row_padding_in; }
    const std::uint8_t* row_start() const { return pixels + (row - first_row) * pixel_stride(); }
    // One store: the set has room for a 4-byte word past its last triple.
    void append(packed_colour colour) {
        std::memcpy(next, &colour, 4);
        next += 3;
    }
    std::size_t colours() { return static_cast<std::size_t>(next - set.free_room()) / 3 + set.size(); }
};

// The first stretch, over the rows at hand. False when it stopped at the 257th colour.
template <class Positions>
bool write_positions(walk& w, Positions& positions, index_rows& rows) {
    const std::uint32_t width = w.geometry.width;
    const std::size_t index_stride = width + row_padding(width);
    int count = static_cast<int>(w.colours());
    // One pixel at a time; false when its colour would be the 257th.
    const auto one = [&](packed_colour colour, std::uint8_t* q) {
        int position = positions.find(colour);
        if (position < 0) {
            if (count == static_cast<int>(palette::max_slots)) return false;
            position = count++;
            positions.add(colour, position);
            w.append(colour);
        }
        *q = static_cast<std::uint8_t>(position);
        return true;
    };
    for (; w.row < w.end_row; ++w.row) {
        const std::uint8_t* p = w.row_start();
        std::uint8_t* const q = rows.data() + w.row * index_stride;
        std::memset(q + width, 0, index_stride - width);
        std::uint32_t x = 0;
        // Four pixels a step, their slots stored as one word, while a pixel follows them
        // (its first byte comes along with the fourth's load). A colour not seen before
        // has position -1, which sets every high bit of the combined word; the step is
        // then taken again a pixel at a time.
        for (; x + 4 < width; x += 4, p += 12) {
            const int a = positions.find(load_colour(p));
            const int b = positions.find(load_colour(p + 3));
            const int c = positions.find(load_colour(p + 6));
            const int d = positions.find(load_colour(p + 9));
            if (((a | b | c | d) & 0x100) == 0) [[likely]] {
                const std::uint32_t four =
                    static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 |
                    static_cast<std::uint32_t>(c) << 16 | static_cast<std::uint32_t>(d) << 24;
                std::memcpy(q + x, &four, 4);
                continue;
            }
            for (std::uint32_t k = 0; k < 4; ++k) {
                if (!one(load_colour(p + 3 * k), q + x + k)) {
                    w.x = x + k;
                    return false;
                }
            }
        }
        // The last pixel of a row may end the rows at hand, so it is read byte by byte.
        for (; x < width; ++x, p += 3) {
            if (!one(x + 1 < width ? load_colour(p) : pack_colour(p), q + x)) {
                w.x = x;
                return false;
            }
        }
    }
    return true;
}

// The second stretch, over the rows at hand from where the walk stands: the set from
// the colours alone.
template <class Seen>
void collect_rest(walk& w, Seen& seen) {
    const std::uint32_t width = w.geometry.width;
    if (width == 0) return;
    const auto count = [&](packed_colour colour) {
        if (seen.first(colour)) w.append(colour);
    };
    for (; w.row < w.end_row; ++w.row, w.x = 0) {
        const std::uint8_t* const row_start = w.row_start();
        const std::uint8_t* p = row_start + std::size_t{3} * w.x;
        const std::uint8_t* const last = row_start + std::size_t{3} * (width - 1);
        if (Seen::reads_ahead && p + 3 * look_ahead < last) {
            for (const std::uint8_t* const stop = last - 3 * look_ahead; p != stop; p += 3) {
                seen.prefetch(load_colour(p + 3 * look_ahead));
                count(load_colour(p));
            }
        }
        for (; p < last; p += 3) count(load_colour(p));
        count(pack_colour(p));
    }
}

}  // namespace

class census_walk::walker {
  public:
    virtual ~walker() = default;
    virtual void count_rows(const std::uint8_t* rows, std::uint32_t count) = 0;
    virtual bool positions_kept() const = 0;
    virtual void restore_rows(std::uint8_t* into, std::uint32_t count) = 0;
    virtual census finish() = 0;
};

namespace {

// `Seen` is the second stretch's record of colours seen, made when it is needed.
//
// The first few thousand pixels look positions up in the small hash table, and only
// an image that still has at most 256 colours after them gets the table of every
// colour: a photograph brings its 257th colour within its first row or so, and is
// spared a table whose 32 MiB cost nothing where the system hands out zeroed pages,
// but 0.1 s to clear in a browser.
template <class Seen>
class walker_of final : public census_walk::walker {
  public:
    explicit walker_of(const bitmap_geometry& geometry)
        : geometry_(geometry),
          hashed_rows_(std::uint64_t{geometry.width} * geometry.height <= small_image_pixels
                           ? geometry.height
                           : std::clamp<std::uint32_t>(hashed_pixels / geometry.width, 1, geometry.height)) {
        const std::uint64_t pixels = std::uint64_t{geometry.width} * geometry.height;
        result_.colours =
            colour_set(static_cast<std::size_t>(std::min<std::uint64_t>(pixels, std::uint64_t{1} << 24)));
        walk_.emplace(walk{geometry_, result_.colours, result_.colours.free_room()});
        result_.positions = index_rows::allocate((std::size_t{geometry.width} + row_padding(geometry.width)) *
                                                 geometry.height);
        if (!result_.positions) start_collecting();
    }

    void count_rows(const std::uint8_t* rows, std::uint32_t count) override {
        walk& w = *walk_;
        w.pixels = rows;
        w.first_row = w.row;
        const std::uint32_t end = w.row + count;
        if (!seen_ && w.row < hashed_rows_) {
            w.end_row = std::min(end, hashed_rows_);
            if (!write_positions(w, by_hash_, result_.positions)) {
                start_collecting();
            } else if (w.row == hashed_rows_ && w.row < geometry_.height) {
                look_up_by_colour();
            }
        }
        w.end_row = end;
        if (!seen_ && w.row < end) {
            const bool to_the_end = by_colour_ ? write_positions(w, *by_colour_, result_.positions)
                                               : write_positions(w, by_hash_, result_.positions);
            if (!to_the_end) start_collecting();
        }
        if (seen_) collect_rest(w, *seen_);
    }

    bool positions_kept() const override { return !seen_; }

    void restore_rows(std::uint8_t* into, std::uint32_t count) override {
        const std::uint32_t width = geometry_.width;
        const std::size_t index_stride = width + row_padding(width);
        const std::size_t pixel_stride = walk_->pixel_stride();
        const std::uint8_t* const colours = result_.colours.free_room();
        for (std::uint32_t row = 0; row < count; ++row) {
            const std::uint8_t* const q = result_.positions.data() + row * index_stride;
            std::uint8_t* const p = into + row * pixel_stride;
            for (std::uint32_t x = 0; x < width; ++x) std::memcpy(p + 3 * x, colours + 3 * q[x], 3);
            std::memset(p + 3 * width, 0, geometry_.row_padding_in);
        }
    }

    census finish() override {
        result_.colours.added(walk_->colours() - result_.colours.size());
        if (seen_) result_.positions = index_rows();
        return std::move(result_);
    }

  private:
    void start_collecting() {
        seen_ = std::make_unique<Seen>(std::uint64_t{geometry_.width} * geometry_.height);
        for (const std::uint8_t* c = result_.colours.free_room(); c != walk_->next; c += 3)
            seen_->first(pack_colour(c));
    }

    // Without memory for the table, the hash table goes on serving.
    void look_up_by_colour() {
        auto table = std::make_unique<positions_by_colour>();
        if (!*table) return;
        const std::uint8_t* c = result_.colours.free_room();
        for (int position = 0; c != walk_->next; c += 3, ++position) table->add(pack_colour(c), position);
        by_colour_ = std::move(table);
    }

    // Pixels looked up in the hash table before the table of every colour is made.
    static constexpr std::uint32_t hashed_pixels = 4096;

    bitmap_geometry geometry_;
    std::uint32_t hashed_rows_;  // rows looked up in the hash table
    census result_;
    std::optional<walk> walk_;
    positions_by_hash by_hash_;
    std::unique_ptr<positions_by_colour> by_colour_;
    std::unique_ptr<Seen> seen_;
};

}  // namespace

census_walk::census_walk(const bitmap_geometry& geometry) {
    const std::uint64_t pixel_count = std::uint64_t{geometry.width} * geometry.height;
    if (pixel_count <= small_image_pixels) {
        walker_ = std::make_unique<walker_of<seen_table>>(geometry);
    } else {
        walker_ = std::make_unique<walker_of<seen_bits>>(geometry);
    }
}
census_walk::~census_walk() = default;

void census_walk::count_rows(const std::uint8_t* rows, std::uint32_t count) {
    walker_->count_rows(rows, count);
}
bool census_walk::positions_kept() const { return walker_->positions_kept(); }
void census_walk::restore_rows(std::uint8_t* into, std::uint32_t count) {
    walker_->restore_rows(into, count);
}
census census_walk::finish() { return walker_->finish(); }

census census_colours(const bitmap_geometry& geometry, const pixel_values& pixels) {
    census_walk walk(geometry);
    // In the pieces the reader hands over, so that the census works as it does there.
    const std::uint64_t stride = std::uint64_t{3} * geometry.width + geometry.row_padding_in;
    const std::uint32_t piece = rows_per_piece(stride, geometry.height);
    for (std::uint32_t row = 0; row < geometry.height; row += piece)
        walk.count_rows(pixels.data() + row * stride, std::min(piece, geometry.height - row));
    return walk.finish();
}

}  // namespace tintfold
