#include "tintfold/driver.h"

#include <gtest/gtest.h>

namespace tintfold {
namespace {

TEST(ChooseInputName, TakesTheLastArgumentThatIsNotAnOption) {
    const struct {
        std::vector<std::string_view> arguments;
        const char* chosen;
    } cases[] = {
        {{"tintfold", "a.bmp"}, "a.bmp"},
        {{"tintfold", "a.bmp", "b.bmp"}, "b.bmp"},
        {{"tintfold", "a.bmp", "-v"}, "a.bmp"},
        {{"tintfold", "-v"}, ""},
        {{"tintfold", "a.bmp", ""}, "a.bmp"},
        {{"tintfold", ""}, ""},
        {{"tintfold"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_input_name(c.arguments), c.chosen);
}

TEST(DroppedNames, EveryNameInTheOrderGivenAndNoOption) {
    // Explorer passes the files of a drop or of Send to as arguments, in its own order.
    const struct {
        std::vector<std::string_view> arguments;
        std::vector<std::string_view> names;
    } cases[] = {
        {{"tintfold"}, {}},
        {{"tintfold", "a.bmp"}, {"a.bmp"}},
        {{"tintfold", "C:\\x\\b.bmp", "a.bmp", "c d.bmp"}, {"C:\\x\\b.bmp", "a.bmp", "c d.bmp"}},
        {{"tintfold", "-v", "a.bmp", "", "b.bmp", "-"}, {"a.bmp", "b.bmp"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dropped_names(c.arguments), c.names) << c.arguments.size();
        // A command line converts only the last of them.
        EXPECT_EQ(choose_input_name(c.arguments), c.names.empty() ? "" : std::string(c.names.back()));
    }
}

}  // namespace
}  // namespace tintfold
