// The cover pass on every CPU target against the literal pass: each colour tried
// against every filled slot in slot order. Same slots in the same order, and the same
// verdict, including where a pass runs out of slots.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "colour/cover.h"
#include "support/hwy_targets.h"
#include "support/selection_reference.h"

namespace tintfold {
namespace {

void expect_literal_result(const std::vector<std::uint8_t>& triples, int tolerance, const std::string& what) {
    palette expected;
    const bool expected_done = testing::cover_literally(triples, tolerance, expected);
    palette slots;
    slots.count = 99;  // a pass starts from an empty table whatever it is handed
    slots.slots[200] = {1, 2, 3};
    const std::string where = what + ", tolerance " + std::to_string(tolerance);
    EXPECT_EQ(run_cover_pass(triples, tolerance, slots), expected_done) << where;
    ASSERT_EQ(slots.count, expected.count) << where;
    // Slots past the count stay cleared.
    for (std::size_t s = 0; s < palette::max_slots; ++s) {
        ASSERT_EQ(slots.slots[s], expected.slots[s]) << where << ", slot " << s;
    }
}

// Channels drawn from `levels` values spread over 0..255: few levels give repeated
// colours and many colours exactly a tolerance apart, and they hit 0 and 255.
std::vector<std::uint8_t> random_triples(std::mt19937& rng, std::size_t colours, int levels) {
    std::vector<std::uint8_t> triples(3 * colours);
    for (auto& channel : triples) {
        channel =
            static_cast<std::uint8_t>(levels >= 256 ? rng() % 256 : rng() % levels * (255 / (levels - 1)));
    }
    return triples;
}

// Every combination of the given channel values, red slowest, blue fastest.
std::vector<std::uint8_t> lattice(const std::vector<int>& values) {
    std::vector<std::uint8_t> triples;
    for (const int r : values) {
        for (const int g : values) {
            for (const int b : values)
                triples.insert(triples.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
        }
    }
    return triples;
}

class CoverPass : public testing::per_target_test {};

TEST_P(CoverPass, MatchesTheLiteralPassAtEveryTolerance) {
    std::mt19937 rng(2024);
    struct shape {
        std::string what;
        std::vector<std::uint8_t> triples;
    };
    std::vector<shape> shapes = {
        {"no colour", {}},
        {"one colour", {7, 200, 255}},
        {"300 colours", random_triples(rng, 300, 256)},
        {"4000 colours", random_triples(rng, 4000, 256)},
        {"4000 colours of 7 levels", random_triples(rng, 4000, 7)},
        {"1000 colours of 3 levels", random_triples(rng, 1000, 3)},
        {"the 343 colours 42 apart", lattice({0, 42, 84, 126, 168, 210, 252})},
    };
    std::vector<std::uint8_t> shuffled = shapes.back().triples;
    for (std::size_t i = shuffled.size() / 3; i > 1; --i) {
        std::swap_ranges(&shuffled[3 * (i - 1)], &shuffled[3 * i], &shuffled[3 * (rng() % i)]);
    }
    shapes.push_back({"the 343 colours 42 apart, shuffled", shuffled});

    std::vector<int> tolerances;
    for (int t = 0; t <= 45; ++t) tolerances.push_back(t);
    tolerances.insert(tolerances.end(), {63, 64, 100, 127, 128, 200, 254, 255, 256, 1000});
    for (const shape& s : shapes) {
        for (const int t : tolerances) expect_literal_result(s.triples, t, s.what);
    }
}

TEST_P(CoverPass, CoversExactlyUpToTheToleranceOnEachChannel) {
    // Pairs a tolerance apart and one more than that, on one channel or on all, near
    // the ends of the range and anywhere else: where a coarse look-up could lose a slot
    // that covers, or take one that does not.
    std::mt19937 rng(99);
    for (const int t : {0, 1, 2, 15, 16, 17, 31, 33, 42, 100}) {
        std::vector<std::uint8_t> triples;
        for (int i = 0; i < 600; ++i) {
            std::uint8_t base[3];
            for (auto& channel : base)
                channel = static_cast<std::uint8_t>(i % 3 == 0 ? rng() % 256
                                                               : (i % 2 ? rng() % 8 : 255 - rng() % 8));
            const int step = t + static_cast<int>(rng() % 2);
            const int sign = rng() % 2 ? 1 : -1;
            const int only = static_cast<int>(rng() % 4);  // 3: every channel
            std::uint8_t other[3];
            for (int ch = 0; ch < 3; ++ch) {
                const int moved = base[ch] + (only == 3 || only == ch ? sign * step : 0);
                other[ch] = static_cast<std::uint8_t>(std::clamp(moved, 0, 255));
            }
            triples.insert(triples.end(), base, base + 3);
            triples.insert(triples.end(), other, other + 3);
        }
        expect_literal_result(triples, t, "pairs a tolerance apart");
    }
}

TEST_P(CoverPass, FillsAll256SlotsAndFailsOnA257th) {
    // 256 colours 32 apart take a slot each below tolerance 32, and then a colour far
    // from all of them finds no room.
    std::vector<std::uint8_t> colours = lattice({0, 32, 64, 96, 128, 160, 192, 224});
    colours.resize(3 * 256);
    for (const int t : {0, 15, 31}) {
        palette slots;
        EXPECT_TRUE(run_cover_pass(colours, t, slots)) << t;
        EXPECT_EQ(slots.count, 256u) << t;
        expect_literal_result(colours, t, "256 colours 32 apart");

        std::vector<std::uint8_t> one_more = colours;
        one_more.insert(one_more.end(), {255, 255, 255});
        EXPECT_FALSE(run_cover_pass(one_more, t, slots)) << t;
        EXPECT_EQ(slots.count, 256u) << t;
        expect_literal_result(one_more, t, "257 colours 32 apart");
    }
}

TEST_P(CoverPass, MatchesTheLiteralPassWhereSlotsCoverWholeBlocks) {
    // Enough colours for the index to keep whole blocks of values that a slot covers:
    // dense boxes in the low and the high corner of the cube, where every value beside
    // the edge of a cover, and of the range, is a colour that must open a slot if the
    // block it lies in is not covered whole; then the same colours scattered.
    std::vector<std::uint8_t> boxes;
    for (int r = 0; r < 20; ++r) {
        for (int g = 0; g < 32; ++g) {
            for (int b = 0; b < 32; ++b) {
                boxes.insert(boxes.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
                boxes.insert(boxes.end(),
                             {std::uint8_t(255 - b), std::uint8_t(255 - g), std::uint8_t(255 - r)});
            }
        }
    }
    std::mt19937 rng(4);
    std::vector<std::uint8_t> shuffled = boxes;
    for (std::size_t i = shuffled.size() / 3; i > 1; --i) {
        std::swap_ranges(&shuffled[3 * (i - 1)], &shuffled[3 * i], &shuffled[3 * (rng() % i)]);
    }
    std::vector<std::uint8_t> spread = random_triples(rng, 40000, 256);
    const std::vector<int> tolerances = {3, 4, 5, 6, 7, 9, 10, 11, 15, 21, 33, 42, 63, 100, 255};
    for (const auto& [what, triples] :
         {std::pair{"two boxes", &boxes}, std::pair{"two boxes, shuffled", &shuffled},
          std::pair{"40000 colours", &spread}}) {
        for (const int t : tolerances) expect_literal_result(*triples, t, what);
        // One index through passes at falling and rising tolerances, as a selection
        // reuses it: nothing of a pass at a higher tolerance may cover at a lower one.
        cover_index index(triples->size() / 3);
        for (const int t : {42, 4, 21, 3, 9, 5}) {
            index.reset(t);
            palette slots, expected;
            EXPECT_EQ(run_cover_pass(*triples, index, slots), testing::cover_literally(*triples, t, expected))
                << what << ", reused index, tolerance " << t;
            EXPECT_EQ(slots.count, expected.count) << what << ", reused index, tolerance " << t;
            EXPECT_EQ(slots.slots, expected.slots) << what << ", reused index, tolerance " << t;
        }
    }
}

TEST_P(CoverPass, StopsEarlyOnlyWhereTheSlotsCoverTheWholeCube) {
    // At tolerance 42, slots on a few values of each channel, more than 42 apart, that
    // cover all of it: the last slot, on the last value of each, covers a value no
    // other slot covers. Walked first, all slots cover the cube and the pass may end
    // early; with the last slot left out until after 70,000 covered colours, the pass
    // tries whether the cube is covered and must go on to open that slot. Where the
    // covers overlap, each covers the blocks about its edges whole and the last value's
    // block is the only one that needs testing value by value (one channel mirrored,
    // so the block lies off the diagonal and at blue's end); where they just meet,
    // tens of thousands of blocks need it, more than a try may test.
    const struct {
        std::string what;
        std::vector<int> values[3];
    } lattices[] = {
        {"overlapping covers", {{13, 56, 134, 212, 255}, {43, 121, 199, 242, 0}, {13, 56, 134, 212, 255}}},
        {"covers that meet", {{42, 127, 212, 255}, {42, 127, 212, 255}, {42, 127, 212, 255}}},
    };
    std::mt19937 rng(1);
    for (const auto& lattice : lattices) {
        std::vector<std::uint8_t> slots;
        const std::size_t n = lattice.values[0].size();
        for (std::size_t i = 0; i < n * n * n; ++i) {
            const std::size_t pick[3] = {i % n, i / n % n, i / n / n};
            for (int ch = 0; ch < 3; ++ch)
                slots.push_back(static_cast<std::uint8_t>(lattice.values[ch][pick[ch]]));
        }
        const std::vector<std::uint8_t> last(slots.end() - 3, slots.end());
        std::vector<std::uint8_t> others;
        while (others.size() < 3 * 70000) {
            const std::vector<std::uint8_t> colour = {std::uint8_t(rng()), std::uint8_t(rng()),
                                                      std::uint8_t(rng())};
            if (colour != last) others.insert(others.end(), colour.begin(), colour.end());
        }
        std::vector<std::uint8_t> cube_covered = slots;
        cube_covered.insert(cube_covered.end(), others.begin(), others.end());
        expect_literal_result(cube_covered, 42, lattice.what + ", the cube covered");

        std::vector<std::uint8_t> last_left_out(slots.begin(), slots.end() - 3);
        last_left_out.insert(last_left_out.end(), others.begin(), others.end());
        last_left_out.insert(last_left_out.end(), last.begin(), last.end());
        expect_literal_result(last_left_out, 42, lattice.what + ", the last slot's colour last");
    }
}

TINTFOLD_INSTANTIATE_PER_TARGET(CoverPass);

}  // namespace
}  // namespace tintfold
