#pragma once

// Shared by the SIMD cover passes: each filled slot kept as the range of values it
// covers on each channel, so that testing a colour costs two byte operations per
// channel and slot.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tintfold::kernels {

// A slot covers value v on a channel when low <= v <= low + width. Since low + width
// never passes 255, that holds exactly when the byte v - low, computed with
// wrap-around, is at most width: below low it wraps to more than 255 - low >= width.
struct cover_ranges {
    alignas(64) std::uint8_t low[3][256] = {};
    alignas(64) std::uint8_t width[3][256] = {};

    void set(std::size_t slot, const std::uint8_t* colour, int tolerance) {
        const int t = std::clamp(tolerance, 0, 255);
        for (int ch = 0; ch < 3; ++ch) {
            const int lo = std::max(colour[ch] - t, 0);
            const int hi = std::min(colour[ch] + t, 255);
            low[ch][slot] = static_cast<std::uint8_t>(lo);
            width[ch][slot] = static_cast<std::uint8_t>(hi - lo);
        }
    }
};

}  // namespace tintfold::kernels
