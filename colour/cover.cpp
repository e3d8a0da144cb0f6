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
// every channel; each vector step tests a chunk's slots at once. Inlined into each
// walk: called out of line, a selection over 13,000 colours took 17 % longer.
template <class D>
HWY_INLINE bool covered(D d, const cover_index& index, const std::uint8_t* colour) {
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

// Whether the slots cover every value of the cube, so that no colour left can need a
// slot: every block no single slot covers whole is tested value by value, until a
// value is left out or `limit` values have been tested.
enum class cube_cover { whole, not_whole, not_known };

template <class D>
HWY_NOINLINE cube_cover covers_cube(D d, const cover_index& index, std::size_t limit) {
    constexpr int size = 1 << cover_index::block_shift;
    cube_cover found = cube_cover::whole;
    std::size_t tested = 0;
    index.every_partial_block([&](const std::uint8_t* low) {
        for (int r = 0; r < size; ++r) {
            for (int g = 0; g < size; ++g) {
                for (int b = 0; b < size; ++b) {
                    const std::uint8_t value[3] = {static_cast<std::uint8_t>(low[0] + b),
                                                   static_cast<std::uint8_t>(low[1] + g),
                                                   static_cast<std::uint8_t>(low[2] + r)};
                    if (tested++ == limit) {
                        found = cube_cover::not_known;
                        return false;
                    }
                    if (!covered(d, index, value)) {
                        found = cube_cover::not_whole;
                        return false;
                    }
                }
            }
        }
        return true;
    });
    return found;
}

// Whether the covers of `slots` slots at `tolerance` could take in all 2^24 values.
bool could_cover_cube(std::size_t slots, int tolerance) {
    const std::uint64_t side = 2 * static_cast<std::uint64_t>(tolerance) + 1;
    return slots * side * side * side >= std::uint64_t{1} << 24;
}

// Gives `colour` a slot unless one covers it; false when there is no room.
template <class D>
HWY_INLINE bool take(D d, cover_index& index, const std::uint8_t* colour, palette& chosen) {
    if (covered(d, index, colour)) return true;
    if (chosen.count == palette::max_slots) return false;
    chosen.slots[chosen.count++] = palette_colour{colour[0], colour[1], colour[2]};
    index.add(colour);
    return true;
}

// The walk where the index keeps no blocks: few colours or a small tolerance.
template <class D>
HWY_INLINE bool fill_slots(D d, const std::uint8_t* colour, const std::uint8_t* end, cover_index& index,
                           palette& chosen) {
    for (; colour != end; colour += 3) {
        if (!take(d, index, colour, chosen)) return false;
    }
    return true;
}

// The walk where it keeps them: a colour in a block some slot covers whole needs no
// more. Where the colours fill the cube, the slots may come to cover all of it long
// before the walk ends (the scrambled image of every colour: at 7 % of the walk), and
// the rest of the walk can open no slot. Between stretches of the walk, where the
// slots could cover the cube and have changed since it was last found not covered,
// the pass tries whether they do: each time the walk has grown by half, testing no
// more values than an eighth of the colours walked, so that all tries together test
// fewer values than two fifths of the colours walked. A try also looks at each of the
// 4,096 rows of blocks, so the first waits for 65,536 colours.
template <class D>
HWY_NOINLINE bool fill_slots_by_block(D d, const std::uint8_t* const begin, const std::uint8_t* const end,
                                      cover_index& index, palette& chosen) {
    constexpr std::size_t stretch = 4096;
    std::size_t next_try = 16 * stretch;
    std::size_t not_whole_at_count = 0;
    const std::uint8_t* colour = begin;
    while (colour != end) {
        const std::uint8_t* const stop =
            static_cast<std::size_t>(end - colour) > 3 * stretch ? colour + 3 * stretch : end;
        for (colour = index.skip_whole_blocks(colour, stop); colour != stop;
             colour = index.skip_whole_blocks(colour + 3, stop)) {
            if (!take(d, index, colour, chosen)) return false;
        }
        const auto walked = static_cast<std::size_t>(colour - begin) / 3;
        if (colour != end && walked >= next_try && chosen.count != not_whole_at_count &&
            could_cover_cube(chosen.count, index.tolerance())) {
            next_try = walked + walked / 2;
            const cube_cover found = covers_cube(d, index, walked / 8);
            if (found == cube_cover::whole) return true;
            if (found == cube_cover::not_whole) not_whole_at_count = chosen.count;
        }
    }
    return true;
}

bool CoverPass(std::span<const std::uint8_t> triples, cover_index& reused, palette& chosen) {
    // A local index, which the stores of new slots cannot alias: the compiler then keeps
    // its pointers in registers for every colour, where through the reference it
    // reloaded them and the pass took 8 to 17 % longer.
    cover_index index = std::move(reused);
    chosen = palette{};
    const hn::CappedTag<std::uint8_t, cover_index::lanes> d;
    const std::uint8_t* const end = triples.data() + triples.size() / 3 * 3;
    const bool done = index.keeps_blocks() ? fill_slots_by_block(d, triples.data(), end, index, chosen)
                                           : fill_slots(d, triples.data(), end, index, chosen);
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
