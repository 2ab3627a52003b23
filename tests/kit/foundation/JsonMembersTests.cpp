/*
 * Reads one member of a parsed document as a wanted type and answers with an empty result, not an
 * exception, when the key is missing or the value has another type. The cases are JSON text, not
 * ready-made values, because the way a number is written decides whether the parser holds it as
 * signed, unsigned or floating point.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/JsonMembers.h"

using namespace tolvane;
using nlohmann::json;

TEST(JsonMembers, TextsAreAListOfTextsOrNothing) {
    struct Case {
        const char* document;
        std::vector<std::string> texts;
    };
    // An empty list is the answer both for a list with nothing in it and for one that can't be
    // used, so a caller can't tell these apart.
    const Case cases[] = {
        {R"({"k": ["a", "", "b"]})", {"a", "", "b"}},
        {R"({"k": []})", {}},
        // One element of another type spoils the whole list.
        {R"({"k": ["a", 1]})", {}},
        {R"({"k": ["a", null]})", {}},
        {R"({"k": "a"})", {}},
        {R"({"other": ["a"]})", {}},
        {R"([["a"]])", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonmember::texts(json::parse(c.document), "k"), c.texts) << c.document;
}

TEST(JsonMembers, WholeNumbersAreCutTowardZeroAndNoneOutsideTheRange) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* document;
        std::optional<std::int64_t> number;
    };
    // As a double the upper bound is 2^63 itself, 9223372036854775808.0, the first value out of
    // range; the largest signed number has no double of its own and would round up to it. The
    // lower bound, -2^63, is exact and allowed.
    const Case cases[] = {
        {R"({"k": 7})", 7},
        {R"({"k": -2.7})", -2},
        {R"({"k": 33.9})", 33},
        {R"({"k": 9223372036854775807})", most},
        {R"({"k": -9223372036854775808})", least},
        {R"({"k": -9223372036854775808.0})", least},
        // Read as unsigned, one above the largest signed number: not to wrap.
        {R"({"k": 9223372036854775808})", std::nullopt},
        {R"({"k": 18446744073709551615})", std::nullopt},
        {R"({"k": 9223372036854775808.0})", std::nullopt},
        {R"({"k": 1e300})", std::nullopt},
        {R"({"k": "7"})", std::nullopt},
        {R"({"k": true})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonmember::whole(json::parse(c.document), "k"), c.number) << c.document;
}

TEST(JsonMembers, UnsignedWholeNumbersAreWrittenWholeAndNeverBelowZero) {
    struct Case {
        const char* document;
        std::optional<std::uint64_t> number;
    };
    // Cast without a check, -1 would become 18446744073709551615. 2.0 is refused because the
    // parser holds it as a double.
    const Case cases[] = {
        {R"({"k": 0})", 0},
        {R"({"k": 7})", 7},
        {R"({"k": 18446744073709551615})", std::numeric_limits<std::uint64_t>::max()},
        // Below zero: never read as a huge count.
        {R"({"k": -1})", std::nullopt},
        {R"({"k": -9223372036854775808})", std::nullopt},
        // Written with a fraction, even a whole one.
        {R"({"k": 2.0})", std::nullopt},
        {R"({"k": 2.5})", std::nullopt},
        {R"({"k": "7"})", std::nullopt},
        {R"({"k": true})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([7])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonmember::unsignedWhole(json::parse(c.document), "k"), c.number) << c.document;
}
