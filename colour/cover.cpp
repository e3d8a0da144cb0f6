// The cover pass, written once and compiled by Highway for every CPU target it knows;
// the best one this CPU runs is chosen on each call.
#include "colour/cover.h"

#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/cover.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tintfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// True when a slot filed under the colour's cell lies within the tolerance of it on
// every channel; each vector step tests a chunk's slots at once.
template <class D>
bool covered(D d, const cover_index& index, const std::uint8_t* colour) {
    const std::size_t n = hn::Lanes(d);
    const auto v0 = hn::Set(d, colour[0]);
    const auto v1 = hn::Set(d, colour[1]);
    const auto v2 = hn::Set(d, colour[2]);
    for (const cover_index::chunk* k = &index.cell_of(colour); k != nullptr; k = index.next(*k)) {
        for (std::size_t i = 0; i < k->count; i += n) {
            const auto m0 =
                hn::SaturatedSub(hn::Sub(v0, hn::Load(d, k->low[0] + i)), hn::Load(d, k->width[0] + i));
            const auto m1 =
                hn::SaturatedSub(hn::Sub(v1, hn::Load(d, k->low[1] + i)), hn::Load(d, k->width[1] + i));
            const auto m2 =
                hn::SaturatedSub(hn::Sub(v2, hn::Load(d, k->low[2] + i)), hn::Load(d, k->width[2] + i));
            // Zero in the lanes of the slots that cover the colour on every channel.
            const auto beyond = hn::Or(hn::Or(m0, m1), m2);
            if (!hn::AllFalse(d, hn::Eq(beyond, hn::Zero(d)))) return true;
        }
    }
    return false;
}

HWY_INLINE bool fill_slots(std::span<const std::uint8_t> triples, cover_index& index, palette& chosen) {
    chosen = palette{};
    const hn::CappedTag<std::uint8_t, cover_index::lanes> d;
    const std::uint8_t* colour = triples.data();
    const std::uint8_t* const end = colour + triples.size() / 3 * 3;
    for (colour = index.skip_whole_blocks(colour, end); colour != end;
         colour = index.skip_whole_blocks(colour + 3, end)) {
        if (covered(d, index, colour)) continue;
        if (chosen.count == palette::max_slots) return false;
        chosen.slots[chosen.count++] = palette_colour{colour[0], colour[1], colour[2]};
        index.add(colour);
    }
    return true;
}

bool CoverPass(std::span<const std::uint8_t> triples, cover_index& reused, palette& chosen) {
    // A local index, which the stores of new slots cannot alias: the compiler then keeps
    // its pointers in registers for every colour, where through the reference it
    // reloaded them and the pass took 8 to 17 % longer.
    cover_index index = std::move(reused);
    const bool done = fill_slots(triples, index, chosen);
    reused = std::move(index);
    return done;
}

}  // namespace HWY_NAMESPACE
}  // namespace tintfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tintfold {

HWY_EXPORT(CoverPass);

bool run_cover_pass(std::span<const std::uint8_t> triples, cover_index& index, palette& chosen) {
    return HWY_DYNAMIC_DISPATCH(CoverPass)(triples, index, chosen);
}

bool run_cover_pass(std::span<const std::uint8_t> triples, int tolerance, palette& chosen) {
    cover_index index(tolerance, triples.size() / 3);
    return run_cover_pass(triples, index, chosen);
}

}  // namespace tintfold
#endif
