#pragma once

// The palette as the mapping searches it, and the rows it maps. Private to the mapping
// (map_indices.cpp, map_indices-inl.h) and its tests: no other stage includes this.

#include <cstddef>
#include <cstdint>

#include "common/byte_block.h"
#include "common/palette.h"

namespace tintfold::mapping {

// Where the rows are: row k's `width` pixel triples start at pixels + k * pixel_stride
// and its `width` slot numbers go to indices + k * index_stride. Padding is left alone.
struct row_span {
    const std::uint8_t* pixels;
    std::size_t pixel_stride;
    std::uint8_t* indices;
    std::size_t index_stride;
    std::uint32_t width;
    std::uint32_t rows;
};

// The slot with the smallest sum of per-channel distances to (blue, green, red), the lowest
// slot number on a tie. Channel values are 0 to 255. The plain search: every filled
// slot in slot order, for the rare colour the kernels' byte distances cannot settle.
std::uint8_t nearest_slot(const palette& table, int blue, int green, int red);

// The same palette arranged for a search that starts among the slots whose channel
// sums are near the colour's and widens only as far as it must. A slot's distance to
// a colour is at least the difference of their channel sums, so once the entries
// between two positions of the order have been searched, an entry outside them whose
// sum differs from the colour's by more than the best distance found cannot be
// nearer, nor tie (the tie could go to it).
struct palette_search {
    // The most entries a search reads at once, and so how far past the last entry it
    // may read.
    static constexpr std::size_t max_block = 64;
    // Pixel sums run from 0 to 3 x 255.
    static constexpr std::size_t sums = 766;

    // How many entries the first look at a colour covers: the narrow window, or the wide
    // one where the palette's slots lie far apart.
    static constexpr std::size_t narrow_window = 32;
    static constexpr std::size_t wide_window = 64;

    std::size_t count = 0;
    std::size_t first_window = narrow_window;

    // Whether the tables by bucket and by colour cell below are made. They spare a large
    // image most of the search, but an image of fewer pixels than tables_from_pixels
    // spends more on making them, and on the kernel's mapping of their pages, than they
    // save it, and takes the window by channel sum alone. The whole run on square crops
    // of the photograph, its posterised form and the scrambled image of every colour,
    // without the tables against with them, AVX2: 0.58-1.00 x at 100 x 100, 0.95-1.03 x
    // at 1000 x 1000, 1.04-1.11 x at 1500 x 1500.
    static constexpr std::size_t tables_from_pixels = 1'000'000;
    bool tables = false;

    // The filled slots in order of channel sum, slot number breaking ties. Past the last
    // entry the last one repeats, slot number included, so that a block running over
    // the end changes no answer. Channels in byte order: blue, green, red.
    alignas(64) std::uint8_t channel[3][256 + max_block] = {};
    alignas(64) std::uint8_t slot[256 + max_block] = {};

    // The sum of entry i at [i + 1]; [0] and everything past the last entry lie too far
    // from any colour's sum (0 to 765) for an entry to be there.
    std::int16_t sum_around[256 + max_block + 2] = {};

    // By sum, 0 to 766: how many entries have a smaller sum, so that the entries whose
    // sums lie from a to b are those from rank[a] to rank[b + 1].
    std::uint16_t rank[sums + 1] = {};
    // By colour sum: where the colour's first window starts, and how far the colour's sum
    // lies from the nearest entry outside that window, at most 255. A window whose best
    // distance is below that margin holds the answer.
    std::uint16_t first_start[sums] = {};
    std::int16_t first_margin[sums] = {};

    // Each slot's colour as the bytes of its pixel triple and a zero, by slot number.
    std::uint32_t colour_of_slot[256] = {};
    // The same as 16-bit lanes, blue, green, red and five zeros, as the kernel on
    // 32-byte vectors holds one row's colour in each half.
    alignas(16) std::uint16_t colour_vector[256][8] = {};
    // The palette itself: each slot's colour for the carry, and the whole search for
    // colours that no slot comes within 254 of, where byte arithmetic saturates.
    palette by_slot;

    // The palette's colours (pixel triple bytes and a zero) hashed to their lowest
    // slot, so that a pixel that is a palette colour, and arrives without a carry,
    // finds its slot in one or two reads however far apart the slots lie. At most a
    // quarter full, so a miss ends quickly at an empty place.
    static constexpr std::size_t exact_places = 1024;
    static constexpr std::uint32_t no_colour = 0xFFFFFFFF;
    std::uint32_t exact_colour[exact_places];
    std::uint8_t exact_slot[exact_places];

    // The first look of the pairs on 32-byte vectors, and of the search for a colour
    // whose cell lists too many slots. A slot's distance to a colour is at
    // least the difference of their channel sums and at least that of their blue less
    // red, so colours are filed by both, in buckets of 16 by 16 values; a bucket's block
    // holds the bucket_kept entries whose pair lies nearest to the bucket's square (the
    // larger of the two differences), and its margin says how near the nearest entry
    // left out comes, at most 255. A block whose best distance is below the margin
    // holds the answer. On the colours of a whole cube the block of 32 decides for all
    // but under 0.005 % of the pixels, where the window of 64 by sum alone missed on
    // 2 %. Blocks are made on a bucket's first use: a small image meets a few.
    static constexpr std::uint32_t bucket_values = 16;
    static constexpr std::uint32_t sum_buckets = 48;   // sums 0 to 765
    static constexpr std::uint32_t diff_buckets = 32;  // blue - red + 255, 0 to 510
    static constexpr std::size_t buckets = sum_buckets * diff_buckets;
    static constexpr std::size_t bucket_lanes = 32;
    // Blue, green and red of the block's entries, then their slots; lanes past the
    // palette's count repeat the first entry.
    static constexpr std::size_t bucket_bytes = 4 * bucket_lanes;
    static std::size_t bucket_of(std::size_t sum, std::uint32_t colour) {
        return sum / bucket_values * diff_buckets +
               ((colour & 0xFF) + 255 - (colour >> 16 & 0xFF)) / bucket_values;
    }
    bool bucket_made[buckets] = {};
    // Each slot's channel sum and blue less red plus 255, by slot number.
    std::int16_t sum_of_slot[256] = {};
    std::int16_t diff_of_slot[256] = {};
    // Entries a block holds: 32 where the slots lie far apart; else 16, which decide
    // more of a photograph's pixels for the pairs than the window of 32 by channel sum.
    std::size_t bucket_kept = bucket_lanes;
    std::int16_t bucket_margin[buckets];
    byte_block bucket_blocks;  // buckets x bucket_bytes

    // The table by colour cell, which spares most pixels the search. The cube is cut into
    // cells of 4 values a channel, or of 8 where the slots lie far apart; a cell lists the
    // few slots (at most 4, or 8) that can be the nearest to any colour of it, in slot
    // order, and a pixel whose wanted colour falls there compares just those. A cell is
    // made on its first visit; cells with the same slots share one list. A photograph's
    // carried colours meet about 80,000 of the 262,144 small cells and find a list for
    // all but 0.1 % of its pixels; the colours of a whole cube meet every cell, where the
    // 32,768 large ones cost less to make and stay in the second-level cache.
    static constexpr unsigned fine_cells = 2, coarse_cells = 3;  // log2 of the values a side
    unsigned cell_shift = fine_cells;
    static constexpr std::size_t cells = std::size_t{1} << 3 * (8 - fine_cells);  // the most
    template <unsigned shift>
    static std::size_t cell_of(std::uint32_t colour) {
        constexpr std::uint32_t m = 0xFFu >> shift;
        return (colour >> shift & m) | (colour >> 2 * shift & m << (8 - shift)) |
               (colour >> 3 * shift & m << (16 - 2 * shift));
    }
    // By cell: not made yet, too many slots to list (the search), or the list's number.
    static constexpr std::uint16_t cell_unmade = 0;
    static constexpr std::uint16_t cell_searched = 1;
    static constexpr std::size_t first_list = 2;
    // A list: its slots' colours (colour_of_slot), then the slots; a list of fewer slots
    // repeats its last. The first ones, from first_list on, hold one slot each in slot
    // order, which a colour of a searched cell then takes. Past max_lists, a new set of
    // slots is searched instead.
    static constexpr std::size_t list_slots(unsigned shift) { return std::size_t{1} << shift; }
    static constexpr std::size_t list_slot_at(unsigned shift) { return 4 * list_slots(shift); }
    static constexpr std::size_t list_bytes(unsigned shift) { return 8 * list_slots(shift); }
    static constexpr std::size_t max_lists = 16384;
    // The cells, the lists and the lists' hash (below) in one zeroed block of fresh
    // pages, untouched until a cell is made there (from the heap, a small image's run
    // paid half a millisecond to clear them), set up only for a kernel that uses them.
    byte_block cell_tables;
    std::uint16_t* cell_list = nullptr;
    std::uint8_t* lists = nullptr;  // max_lists x list_bytes, as many as the larger lists need
    std::size_t list_count = first_list;
    // The lists by their slots (a byte each): open addressing, no list numbered 0.
    static constexpr std::size_t list_places = 2 * max_lists;
    std::uint64_t* list_key = nullptr;
    std::uint16_t* list_at = nullptr;
    // A cell's slots are sought among those of its region, a box of 4 cells a side (made
    // on first use from the whole palette), which holds a fraction of the palette.
    static constexpr std::uint32_t region_cells = 4;
    static constexpr std::size_t regions = cells / (region_cells * region_cells * region_cells);
    std::uint32_t region_first[regions] = {};  // into region_slots
    std::uint16_t region_count[regions] = {};  // none: not made yet
    byte_block region_slots;                   // regions x 256 at most
    std::size_t region_slots_used = 0;

    static std::size_t exact_home(std::uint32_t colour) { return (colour * 0x9E3779B1u) >> 22; }
    // The lowest slot holding exactly `colour`, or -1.
    int exact(std::uint32_t colour) const {
        for (std::size_t i = exact_home(colour);; i = (i + 1) % exact_places) {
            if (exact_colour[i] == colour) return exact_slot[i];
            if (exact_colour[i] == no_colour) return -1;
        }
    }
};

// `table` holds 1 to 256 slots: every image has a pixel, and so a colour. The tables
// are made for an image of `pixels` pixels or more than that (tables_from_pixels).
// Throws std::bad_alloc when there is no memory for them.
void prepare_palette_search(const palette& table, palette_search& search, std::size_t pixels);

// Maps `rows` on the best CPU target Highway offers here.
void map_rows(palette_search& search, const row_span& rows);

// Makes the block and margin of `bucket` (palette_search::bucket_of).
void make_bucket(palette_search& search, std::size_t bucket);

// The block of `bucket`, made on its first use.
inline const std::uint8_t* bucket_block(palette_search& search, std::size_t bucket) {
    if (!search.bucket_made[bucket]) [[unlikely]]
        make_bucket(search, bucket);
    return search.bucket_blocks.data() + bucket * palette_search::bucket_bytes;
}

// Sets up the table by colour cell, for a kernel that uses it, once the palette's search
// is prepared. Throws std::bad_alloc when there is no memory for it.
void prepare_cells(palette_search& search);

// Makes `cell` (palette_search::cell_of) and returns what the table now holds for it:
// its list's number or palette_search::cell_searched.
std::uint16_t make_cell(palette_search& search, std::size_t cell);

}  // namespace tintfold::mapping
