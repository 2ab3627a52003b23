// The argument readers every tool handler uses, and the small conversions
// beside them: the radio list and the changed-pixel flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicetools/ChangedPixels.h"
#include "devicetools/RadioList.h"
#include "toolbase/ToolArguments.h"

using namespace tolvane;
namespace tt = tolvane::TolvaneTools;

namespace {

// One argument of each kind an agent may send.
const nlohmann::json& sentArguments() {
    // Parsed at the first call and kept for the rest of the run, so the reference handed out stays
    // valid. "beyond" is one more than the largest signed 64-bit integer and "big" is the largest
    // unsigned one; the integer test uses both to leave the signed range.
    static const auto arguments = nlohmann::json::parse(R"({
        "yes": true, "no": false, "one": 1, "zero": 0, "oneFloat": 1.0, "zeroFloat": 0.0, "two": 2,
        "half": 0.5, "trueText": "true", "text": " Hello ", "empty": "", "five": 5, "nothing": null,
        "list": [1], "object": {"a": 1}, "count": 3.9, "negative": -3.9, "threeText": "3", "huge": 1e300,
        "lowest": -9223372036854775808, "highest": 9223372036854775807, "beyond": 9223372036854775808,
        "big": 18446744073709551615, "Text": "capitalised"
    })");
    return arguments;
}

}  // namespace

TEST(ToolArguments, BooleansAndTheNumbersOneAndZero) {
    struct Case {
        const char* name;
        std::optional<bool> value;
    };
    // A number counts by its value and not by how it was written, so 1.0 reads as true just as 1
    // does. 2 and 0.5 give no answer rather than true, and the text "true" isn't converted.
    for (const auto& c : std::vector<Case>{
             {"yes", true}, {"no", false}, {"one", true}, {"zero", false}, {"oneFloat", true},
             {"zeroFloat", false}, {"two", std::nullopt}, {"half", std::nullopt}, {"trueText", std::nullopt},
             {"nothing", std::nullopt}, {"list", std::nullopt}, {"object", std::nullopt}, {"absent", std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tt::boolArgument(c.name, sentArguments()), c.value);
    }
    // Without any arguments the name is simply absent, which gives the same empty result and no
    // exception.
    EXPECT_EQ(tt::boolArgument("yes", nlohmann::json::object()), std::nullopt);
}

TEST(ToolArguments, StringsAsSent) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
    };
    // An empty string that was sent comes back as an empty string, not as a missing argument, and
    // the spaces around " Hello " are kept. Numbers and booleans aren't turned into text.
    for (const auto& c : std::vector<Case>{
             {"text", " Hello "}, {"empty", ""}, {"five", std::nullopt}, {"yes", std::nullopt},
             {"nothing", std::nullopt}, {"list", std::nullopt}, {"absent", std::nullopt},
             // Names match exactly.
             {"text", " Hello "}, {"TEXT", std::nullopt}, {"Text", "capitalised"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tt::stringArgument(c.name, sentArguments()), c.value);
    }
}

TEST(ToolArguments, IntegersCutTowardZero) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> value;
    };
    // The fraction is dropped, not rounded down: -3.9 gives -3, where rounding down would give -4.
    // Booleans read as 1 and 0, and digits sent as text are refused. The lowest value, minus 2^63,
    // is exact as a double and so stays in range.
    for (const auto& c : std::vector<Case>{
             {"count", 3}, {"negative", -3}, {"five", 5}, {"yes", 1}, {"no", 0}, {"half", 0},
             {"threeText", std::nullopt}, {"huge", std::nullopt}, {"nothing", std::nullopt},
             {"list", std::nullopt}, {"absent", std::nullopt},
             {"lowest", INT64_MIN}, {"beyond", std::nullopt}, {"big", std::nullopt},
             // Read as a double, 2^63 - 1 is 2^63: past the range.
             {"highest", std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tt::intArgument(c.name, sentArguments()), c.value);
    }
    for (const double value : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        // JSON text can't express these three values, so they are put straight into the object
        // instead of being parsed. Casting them to an integer would be undefined, so the reader
        // has to turn them away first.
        nlohmann::json arguments = {{"count", value}};
        EXPECT_EQ(tt::intArgument("count", arguments), std::nullopt) << value;
    }
}

TEST(RadioList, OnePairPerRadio) {
    EXPECT_TRUE(tt::radioList({}).empty());
    auto both = tt::radioList({{DeviceRadio::bluetooth, true}, {DeviceRadio::wifi, true}});
    // Sorting by name keeps the test from depending on the order in which the radios are listed.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::pair<std::string, bool>>{{"bluetooth", true}, {"wifi", true}}));
    // A radio that is off is still listed, with false beside its name.
    EXPECT_EQ(tt::radioList({{DeviceRadio::wifi, false}}),
              (std::vector<std::pair<std::string, bool>>{{"wifi", false}}));
}

TEST(ChangedPixels, DifferencesOf25OrMore) {
    struct Case {
        std::vector<std::uint8_t> first, second;
        std::vector<bool> changed;
    };
    // The limit itself counts as changed: 35 against 10 differs by 25 and is flagged, 34 against
    // 10 by 24 and isn't. The direction doesn't matter. The result is as long as the first list,
    // so the two extra bytes in the fourth row are ignored and an empty first list gives no flags.
    for (const auto& c : std::vector<Case>{
             {{10}, {35}, {true}},
             {{10}, {34}, {false}},
             {{35}, {10}, {true}},
             {{0, 255, 128, 7}, {255, 0, 128, 7, 9, 9}, {true, true, false, false}},
             {{}, {1, 2}, {}},
         }) {
        EXPECT_EQ(changedPixels(c.first, c.second), c.changed);
    }
}
