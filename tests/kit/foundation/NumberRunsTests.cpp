#include "foundation/NumberRuns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(NumberRuns, DigitsAndMinusSignsBetweenEverythingElse) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"[0,96][1080,2400]", {"0", "96", "1080", "2400"}},
        {"bounds -5,10", {"-5", "10"}},
        {"12-3", {"12-3"}},
        {"no digits", {}},
        {"", {}},
        {"٣٤,x5", {"٣٤", "5"}},  // Arabic-Indic digits are numeric too
        {"1.5", {"1", "5"}},
    };
    for (const auto& [text, runs] : cases) EXPECT_EQ(numberRuns(text), runs) << text;
}

}  // namespace
}  // namespace tolvane
