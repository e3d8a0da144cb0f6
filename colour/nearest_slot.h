#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/palette_table.h"

namespace tintfold {

// The filled slots of a palette, a 16-bit array per channel. Unused lanes hold a
// colour no pixel is near.
struct nearest_palette {
    alignas(64) std::int16_t channel[3][256] = {};
    std::size_t count = 0;
};

nearest_palette prepare_nearest(const palette_table& table);

// The slot with the smallest sum of per-channel distances to (c0, c1, c2), the lowest
// slot number on a tie. Channel values are 0 to 255. The plain reference search: every
// filled slot in slot order.
std::uint8_t nearest_slot(const nearest_palette& palette, int c0, int c1, int c2);

// The same palette arranged for searches that look at a window of slots near the
// pixel first. A slot's distance to a colour is at least the difference of their
// channel sums, so once a window has been searched, any slot outside it whose sum
// differs from the pixel's by more than the best distance found cannot be nearer, nor
// tie (the tie could go to it). The entries are the filled slots in order of channel
// sum, slot number breaking ties.
struct sum_ordered_palette {
    static constexpr std::size_t window = 64;

    std::size_t count = 0;
    // Windows start at multiples of 8 entries, "steps"; this is the highest start that
    // still matters, 0 when all entries fit in one window.
    int last_window_step = 0;

    // The entries eight times over, each copy starting 8 entries further on, so that the
    // window starting at step q lies on a 64-byte boundary: offset 64 * (q / 8) of copy
    // q % 8. Past the last entry the last one repeats, slot number included, so a window
    // may run over the end without changing any answer.
    struct alignas(64) entries {
        std::uint8_t channel[3][256];
        std::uint8_t slot[256];
    };
    entries shifted[8] = {};

    const std::uint8_t* window_channel(int channel, int step) const {
        return &shifted[step % 8].channel[channel][64 * (step / 8)];
    }
    const std::uint8_t* window_slot(int step) const { return &shifted[step % 8].slot[64 * (step / 8)]; }

    // The sum of entry i at [i + 1]; [0] and everything past the last entry lie too far
    // from any pixel's sum (0 to 765) for a slot to be there.
    std::int16_t sum_around[256 + window + 2] = {};
    // The sums of entries 0, 8, 16, ...; 0x7FFF (above every sum, signed or not) past
    // the last entry. How many are below a pixel's sum tells where it falls in the order.
    alignas(64) std::uint16_t sum_every_8th[32] = {};
    // Each slot's colour as the bytes of its pixel triple and a zero, by slot number.
    std::uint32_t colour_of_slot[256] = {};
    // The reference form, for colours with no slot within 254: the window's byte
    // arithmetic saturates there.
    nearest_palette by_slot;
};

sum_ordered_palette prepare_sum_order(const palette_table& table);

}  // namespace tintfold
