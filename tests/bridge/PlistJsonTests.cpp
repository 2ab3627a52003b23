/*
 * Pins down how property lists turn into the bridge's JSON. A table compares the exact compact
 * text for each kind of value, and further tests check what text can't show: the number kind held
 * inside the JSON value and that the input stays unchanged. The last test covers the helper that
 * builds a dictionary from pairs with repeated keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "PlistJson.h"

namespace tolvane::bridge {
namespace {

// The nanoseconds count forward from the second, even before 1970: -1 second and 250,000,000
// nanoseconds is 0.75 seconds before the epoch, written 23:59:59.25.
PropertyList plistDate(std::int64_t seconds, std::uint32_t nanoseconds) {
    return PropertyList(PlistDate{seconds, nanoseconds});
}

// 2024-03-05T07:08:09Z
constexpr std::int64_t march5th = 1'709'622'489;

TEST(PlistJson, EachKindBecomesItsJsonForm) {
    struct Case {
        const char* name;
        PropertyList plist;
        const char* json;  // compact, as the bridge writes it
    };
    // Edges worth knowing: 2^63 is one more than a signed 64-bit integer holds, so it must stay
    // unsigned; JSON has no NaN or infinity, so they become null; a date's fraction loses its
    // trailing zeros, and a whole second has no fraction. A date too far out for the calendar
    // falls back to its bare count of seconds, as the smallest 64-bit value shows.
    const Case cases[] = {
        {"empty array", PropertyList(PropertyList::Array{}), "[]"},
        {"empty dictionary", PropertyList(PlistDictionary{}), "{}"},
        {"no bytes", PropertyList(PropertyList::Data{}), R"({"$bytes":0})"},
        {"16 bytes", PropertyList(PropertyList::Data(16, 0xAB)), R"({"$bytes":16})"},
        {"keys in byte order", PropertyList(PlistDictionary{{"b", 1}, {"a", 2}, {"B", 3}}), R"({"B":3,"a":2,"b":1})"},
        {"2^63 is unsigned", PropertyList(std::uint64_t{1} << 63), "9223372036854775808"},
        {"largest integer", PropertyList(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"minus one", PropertyList(-1), "-1"},
        {"smallest integer", PropertyList(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"NaN is null", PropertyList(std::nan("")), "null"},
        {"infinity is null", PropertyList(-std::numeric_limits<double>::infinity()), "null"},
        {"2.5", PropertyList(2.5), "2.5"},
        {"a whole real stays real", PropertyList(3.0), "3.0"},
        {"shortest form", PropertyList(0.1), "0.1"},
        {"true", PropertyList(true), "true"},
        {"text", PropertyList("é\"x"), R"("é\"x")"},
        {"UID", PropertyList(PlistUid{7}), "7"},
        {"date on a second", plistDate(march5th, 0), R"("2024-03-05T07:08:09Z")"},
        {"half a second", plistDate(march5th, 500'000'000), R"("2024-03-05T07:08:09.5Z")"},
        {"one nanosecond", plistDate(march5th, 1), R"("2024-03-05T07:08:09.000000001Z")"},
        {"before 1970", plistDate(-1, 250'000'000), R"("1969-12-31T23:59:59.25Z")"},
        {"year 1", plistDate(-62'135'596'800, 0), R"("0001-01-01T00:00:00Z")"},
        {"year 10000", plistDate(253'402'300'800, 0), R"("10000-01-01T00:00:00Z")"},
        {"beyond the calendar", plistDate(std::numeric_limits<std::int64_t>::min(), 0), "-9223372036854775808"},
        {"last second of year 32767", plistDate(971'890'963'199, 0), R"("32767-12-31T23:59:59Z")"},
        {"nested", PropertyList(PropertyList::Array{PropertyList(PlistDictionary{
                       {"z", PropertyList(PropertyList::Array{PropertyList(1), PropertyList(PropertyList::Array{})})},
                       {"y", PropertyList(false)}})}),
         R"([{"y":false,"z":[1,[]]}])"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, as the loop's line number is the same for all of
        // them.
        SCOPED_TRACE(c.name);
        auto converted = bridge::json::fromPlist(c.plist);
        // Comparing the dumped text makes key order and number spelling count, so 3.0 written as 3
        // would fail.
        EXPECT_EQ(converted.dump(), c.json);
    }
}

// Signed and unsigned 7 dump to the same text, so the table above can't tell them apart. Zero and
// positive integers must be unsigned, negative ones signed.
TEST(PlistJson, NumbersKeepTheirJsonKinds) {
    EXPECT_TRUE(bridge::json::fromPlist(PropertyList(7)).is_number_unsigned());
    EXPECT_TRUE(bridge::json::fromPlist(PropertyList(0)).is_number_unsigned());
    EXPECT_TRUE(bridge::json::fromPlist(PropertyList(-7)).is_number_integer());
    // is_number_integer is true for unsigned numbers too, so this second check is what shows that
    // -7 is held as signed.
    EXPECT_FALSE(bridge::json::fromPlist(PropertyList(-7)).is_number_unsigned());
    EXPECT_TRUE(bridge::json::fromPlist(PropertyList(PlistUid{7})).is_number_unsigned());
    EXPECT_TRUE(bridge::json::fromPlist(PropertyList(3.0)).is_number_float());
    // A UID reads the same as the integer of its value.
    EXPECT_EQ(bridge::json::fromPlist(PropertyList(PlistUid{7})), bridge::json::fromPlist(PropertyList(7)));
}

TEST(PlistJson, ConversionLeavesTheInputAlone) {
    // The keys are given out of order on purpose: the JSON sorts them, and the input must still
    // have "b" first afterwards.
    PropertyList answer(PlistDictionary{{"b", PropertyList(PropertyList::Data{1, 2})}, {"a", PropertyList(1.5)}});
    const PropertyList before = answer;
    bridge::json::fromPlist(answer);
    EXPECT_EQ(answer, before);
    EXPECT_EQ(answer.dictionary()->entries().front().first, "b");
}

// K=1, L=2, K=3 becomes K=3, L=2: the repeated key overwrites the value but keeps its first
// position.
TEST(PlistJson, DictKeepsFirstPlacesAndLastValues) {
    auto built = bridge::json::dict({{"K", PropertyList(1)}, {"L", PropertyList(2)}, {"K", PropertyList(3)}});
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built.entries()[0].first, "K");
    EXPECT_EQ(built.entries()[0].second, PropertyList(3));
    EXPECT_EQ(built.entries()[1].first, "L");
    EXPECT_EQ(built.entries()[1].second, PropertyList(2));
    EXPECT_TRUE(bridge::json::dict({}).empty());
}

}  // namespace
}  // namespace tolvane::bridge
