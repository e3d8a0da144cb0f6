#include "colour/cover.h"

namespace tintfold {
namespace {

int distance_on_channel(std::uint8_t a, std::uint32_t b) {
    const int d = static_cast<int>(a) - static_cast<int>(b);
    return d < 0 ? -d : d;
}

} // namespace

bool run_cover_pass(std::span<const packed_colour> colours, int tolerance, cover_slots& slots) {
    slots.count = 0;
    for (const packed_colour colour : colours) {
        const std::uint32_t c0 = colour & 0xFF, c1 = colour >> 8 & 0xFF, c2 = colour >> 16;
        bool covered = false;
        for (std::size_t s = 0; s < slots.count && !covered; ++s) {
            covered = distance_on_channel(slots.channel[0][s], c0) <= tolerance &&
                      distance_on_channel(slots.channel[1][s], c1) <= tolerance &&
                      distance_on_channel(slots.channel[2][s], c2) <= tolerance;
        }
        if (covered) continue;
        if (slots.count == 256) return false;
        slots.channel[0][slots.count] = static_cast<std::uint8_t>(c0);
        slots.channel[1][slots.count] = static_cast<std::uint8_t>(c1);
        slots.channel[2][slots.count] = static_cast<std::uint8_t>(c2);
        ++slots.count;
    }
    return true;
}

} // namespace tintfold
