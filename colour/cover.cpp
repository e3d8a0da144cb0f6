// The cover pass, written once and compiled by Highway for every CPU target it knows;
// the best one this CPU runs is chosen on each call.
#include "colour/cover.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/cover.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "colour/cover_index.h"

HWY_BEFORE_NAMESPACE();
namespace tintfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// True when a slot filed under the colour's cell lies within the tolerance of it on
// every channel; each vector step tests a chunk's slots at once.
template <class D>
bool covered(D d, const cover_index& index, hn::Vec<D> tolerance, const std::uint8_t* colour) {
    const std::size_t n = hn::Lanes(d);
    const auto v0 = hn::Set(d, colour[0]);
    const auto v1 = hn::Set(d, colour[1]);
    const auto v2 = hn::Set(d, colour[2]);
    for (const cover_index::chunk* k = &index.cell_of(colour); k != nullptr; k = index.next(*k)) {
        for (std::size_t i = 0; i < k->count; i += n) {
            const auto s0 = hn::Load(d, k->channel[0] + i);
            const auto s1 = hn::Load(d, k->channel[1] + i);
            const auto s2 = hn::Load(d, k->channel[2] + i);
            // |a - b| of bytes, which have no absolute difference of their own here.
            const auto d0 = hn::Or(hn::SaturatedSub(v0, s0), hn::SaturatedSub(s0, v0));
            const auto d1 = hn::Or(hn::SaturatedSub(v1, s1), hn::SaturatedSub(s1, v1));
            const auto d2 = hn::Or(hn::SaturatedSub(v2, s2), hn::SaturatedSub(s2, v2));
            const auto beyond = hn::SaturatedSub(hn::Max(hn::Max(d0, d1), d2), tolerance);
            if (!hn::AllFalse(d, hn::Eq(beyond, hn::Zero(d)))) return true;
        }
    }
    return false;
}

bool CoverPass(std::span<const std::uint8_t> triples, int tolerance, cover_slots& slots) {
    slots.count = 0;
    cover_index index(tolerance);
    const hn::CappedTag<std::uint8_t, cover_index::lanes> d;
    const auto limit = hn::Set(d, index.tolerance());
    const std::uint8_t* colour = triples.data();
    const std::uint8_t* const end = colour + triples.size() / 3 * 3;
    for (; colour != end; colour += 3) {
        if (covered(d, index, limit, colour)) continue;
        if (slots.count == 256) return false;
        for (int ch = 0; ch < 3; ++ch) slots.channel[ch][slots.count] = colour[ch];
        ++slots.count;
        index.add(colour);
    }
    return true;
}

}  // namespace HWY_NAMESPACE
}  // namespace tintfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tintfold {

HWY_EXPORT(CoverPass);

bool run_cover_pass(std::span<const std::uint8_t> triples, int tolerance, cover_slots& slots) {
    return HWY_DYNAMIC_DISPATCH(CoverPass)(triples, tolerance, slots);
}

}  // namespace tintfold
#endif
