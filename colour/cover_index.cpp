#include "colour/cover_index.h"

#include <algorithm>

namespace tintfold {
namespace {

// Cells one value wider than the tolerance, so that a cover reaches at most three of
// them on each channel and a slot covers its own cell whole; but at least 16 values
// wide, since a finer grid would no longer stay in cache nor be quick to clear on
// every pass. And no more cells than about one for every four colours: a pass over
// few colours would spend more on clearing cells than on testing slots, and a small
// image would pay for the whole grid on every pass.
std::uint32_t cell_width(int tolerance, std::size_t colours) {
    std::uint32_t per_axis = 16;
    while (per_axis > 1 && std::size_t{per_axis} * per_axis * per_axis * 4 > colours) --per_axis;
    const auto fewest = static_cast<int>((256 + per_axis - 1) / per_axis);
    return static_cast<std::uint32_t>(std::max({16, tolerance + 1, fewest}));
}

std::uint32_t cells_per_axis(std::uint32_t width) { return (256 + width - 1) / width; }

// The cells of a pass at `tolerance`, then room for every chunk its slots can
// overflow into: a cover spans 2 x tolerance + 1 values, so it reaches at most `reach`
// cells on each channel; a cell takes another chunk only once per `lanes` slots filed
// under it, and a pass files no more than 256 slots.
std::size_t chunks_for(std::uint8_t tolerance, std::size_t colours) {
    const std::uint32_t width = cell_width(tolerance, colours);
    const std::size_t per_axis = cells_per_axis(width);
    const std::size_t reach = std::min<std::size_t>(per_axis, (2 * tolerance + width) / width + 1);
    return per_axis * per_axis * per_axis + 256 * reach * reach * reach / cover_index::lanes + 1;
}

// From this tolerance on, a cover takes in several blocks whole on each channel; and
// from this many colours on, the walk saves more than the setting of a slot's bits
// costs, a few hundred row updates a slot near the final tolerance (measured on crops
// of the photograph: 13,000 colours took 12 % longer with the bits, 40,000 colours 8 %
// less).
constexpr int blocks_from_tolerance = 4;
constexpr std::size_t blocks_from_colours = 32768;

}  // namespace

cover_index::cover_index(std::size_t colours) : colours_(colours) {
    // Room for every pass a selection makes, whose tolerance never passes 42, so that
    // no later pass pays for fresh pages.
    for (std::uint8_t t = 0; t <= 42; ++t)
        chunk_capacity_ = std::max(chunk_capacity_, chunks_for(t, colours));
    chunks_ = std::make_unique_for_overwrite<chunk[]>(chunk_capacity_);
}

cover_index::cover_index(int tolerance, std::size_t colours) : colours_(colours) { reset(tolerance); }

void cover_index::reset(int tolerance) {
    tolerance_ = static_cast<std::uint8_t>(std::clamp(tolerance, 0, 255));
    width_ = cell_width(tolerance_, colours_);
    cells_per_axis_ = cells_per_axis(width_);
    for (std::uint32_t v = 0; v < 256; ++v) {
        const std::uint32_t at = v / width_;
        axis_[0][v] = static_cast<std::uint16_t>(at);
        axis_[1][v] = static_cast<std::uint16_t>(at * cells_per_axis_);
        axis_[2][v] = static_cast<std::uint16_t>(at * cells_per_axis_ * cells_per_axis_);
    }
    const std::size_t cells = std::size_t{cells_per_axis_} * cells_per_axis_ * cells_per_axis_;
    const std::size_t needed = chunks_for(tolerance_, colours_);
    if (chunk_capacity_ < needed) {
        chunks_.reset();
        chunks_ = std::make_unique_for_overwrite<chunk[]>(needed);
        chunk_capacity_ = needed;
    }
    for (std::size_t c = 0; c < cells; ++c) {
        chunks_[c].count = 0;
        chunks_[c].next = 0;
    }
    used_chunks_ = cells;
    blocks_in_use_ = tolerance_ >= blocks_from_tolerance && colours_ >= blocks_from_colours;
    if (blocks_in_use_) {
        if (!blocks_) blocks_ = std::make_unique_for_overwrite<std::uint64_t[]>(block_rows);
        std::fill_n(blocks_.get(), block_rows, std::uint64_t{0});
    }
}

void cover_index::add(const std::uint8_t* colour) {
    std::uint32_t first[3], last[3];
    for (int ch = 0; ch < 3; ++ch) {
        first[ch] = axis_[0][std::max(colour[ch] - tolerance_, 0)];
        last[ch] = axis_[0][std::min(colour[ch] + tolerance_, 255)];
    }
    const std::size_t home = cell_number(axis_[0][colour[0]], axis_[0][colour[1]], axis_[0][colour[2]]);
    for (std::uint32_t c2 = first[2]; c2 <= last[2]; ++c2) {
        for (std::uint32_t c1 = first[1]; c1 <= last[1]; ++c1) {
            for (std::uint32_t c0 = first[0]; c0 <= last[0]; ++c0) {
                const std::size_t cell = cell_number(c0, c1, c2);
                file(cell, colour, cell == home);
            }
        }
    }
    if (blocks_in_use_) cover_blocks(colour);
}

void cover_index::cover_blocks(const std::uint8_t* colour) {
    constexpr unsigned size = 1u << block_shift;
    // The blocks from the first that starts at or above the cover's low end to the last
    // that ends at or below its high end.
    unsigned first[3], last_plus_one[3];
    for (int ch = 0; ch < 3; ++ch) {
        const int low = std::max(colour[ch] - tolerance_, 0);
        const int high = std::min(colour[ch] + tolerance_, 255);
        first[ch] = (static_cast<unsigned>(low) + size - 1) >> block_shift;
        last_plus_one[ch] = (static_cast<unsigned>(high) + 1) >> block_shift;
        if (first[ch] >= last_plus_one[ch]) return;
    }
    const unsigned span = last_plus_one[0] - first[0];
    const std::uint64_t bits = (span == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << span) - 1) << first[0];
    for (unsigned c2 = first[2]; c2 < last_plus_one[2]; ++c2) {
        for (unsigned c1 = first[1]; c1 < last_plus_one[1]; ++c1) blocks_[c2 << row_shift | c1] |= bits;
    }
}

void cover_index::file(std::size_t cell, const std::uint8_t* colour, bool home) {
    chunk& head = chunks_[cell];
    chunk* k = &head;
    while (k->next != 0) k = &chunks_[k->next];
    if (k->count == lanes) {
        k->next = static_cast<std::uint32_t>(used_chunks_);
        k = &chunks_[used_chunks_++];
        k->count = 0;
        k->next = 0;
    }
    const std::size_t lane = k->count++;
    for (int ch = 0; ch < 3; ++ch) {
        const int low = std::max(colour[ch] - tolerance_, 0);
        const auto width = static_cast<std::uint8_t>(std::min(colour[ch] + tolerance_, 255) - low);
        if (lane == 0) {
            std::fill_n(k->low[ch], lanes, static_cast<std::uint8_t>(low));
            std::fill_n(k->width[ch], lanes, width);
        } else {
            k->low[ch][lane] = static_cast<std::uint8_t>(low);
            k->width[ch][lane] = width;
        }
    }
    // Where a cell spans no more than tolerance + 1 values a channel, a slot inside it
    // covers all of it, so every colour of the cell stops at the first lane when that
    // slot comes first. (Lanes that copied the first slot still copy a slot of the
    // cell after the swap.)
    if (home) {
        for (int ch = 0; ch < 3; ++ch) {
            std::swap(k->low[ch][lane], head.low[ch][0]);
            std::swap(k->width[ch][lane], head.width[ch][0]);
        }
    }
}

}  // namespace tintfold
