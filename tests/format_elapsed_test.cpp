/*
 * Checks the text format_elapsed makes of a nanosecond count against a table of exact strings,
 * negative counts included.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tintfold/report.h"

namespace tintfold {
namespace {

using std::chrono::nanoseconds;

// Trailing zeros of a fraction are dropped, but zero minutes and seconds after an hour stay, as in
// "1h0m0s". The minimum has no positive int64_t counterpart, so plainly negating it would
// overflow.
TEST(FormatElapsed, GivesExactDigitsInTheLargestFittingUnit) {
    const struct {
        std::int64_t ns;
        const char* text;
    } cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {999, "999ns"},
        {1'000, "1\u00b5s"},
        {1'500, "1.5\u00b5s"},
        {999'999, "999.999\u00b5s"},
        {250'000'000, "250ms"},
        {1'000'001, "1.000001ms"},
        {12'500'000, "12.5ms"},
        {2'500'000'000, "2.5s"},
        {1'000'000'001, "1.000000001s"},
        {61'000'000'000, "1m1s"},
        {3'600'000'000'000, "1h0m0s"},
        {3'661'500'000'000, "1h1m1.5s"},
        {-1'500, "-1.5\u00b5s"},
        {-61'000'000'000, "-1m1s"},
        // The longest there is.
        {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    // The streamed count tells which row failed, since all share this line.
    for (const auto& c : cases) EXPECT_EQ(format_elapsed(nanoseconds(c.ns)), c.text) << c.ns;
    // The micro sign travels as the two UTF-8 bytes C2 B5.
    EXPECT_EQ(format_elapsed(nanoseconds(1'500)), "1.5\xC2\xB5s");
}

}  // namespace
}  // namespace tintfold
