#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tintfold {

// The slots of one selection pass, in the order they were filled, a byte array per
// channel.
struct cover_slots {
    alignas(64) std::uint8_t channel[3][256] = {};
    std::size_t count = 0;
};

// One pass at `tolerance`: walks the colours (`triples`, three bytes each, in walk
// order) and adds every colour that no filled slot covers. Returns false as soon as
// a 257th slot would be needed. Runs on the best CPU target Highway offers here.
bool run_cover_pass(std::span<const std::uint8_t> triples, int tolerance, cover_slots& slots);

}  // namespace tintfold
