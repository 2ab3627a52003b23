// A device identifier's one form, and two told in different cases naming one
// device, as simctl (capitals), CoreDevice (small letters) and an agent
// (either) tell them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/DeviceIdentifier.h"

using namespace tolvane;

TEST(DeviceIdentifier, OneFormInCapitalsAndTheSameDeviceWhateverTheCase) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"00008150-c17c9f6f4e3be19a", "00008150-C17C9F6F4E3BE19A", true},
        {"5e1d2c3b-aaaa-4bbb-8ccc-0123456789ab", "5E1D2C3B-AAAA-4BBB-8CCC-0123456789AB", true},
        {"ABC", "abc", true},
        {"", "", true},
        {"ABC", "ABD", false},
        {"ABC", "ABC-", false},
        {"ABC", "AB", false},
        // Only ASCII letters have a case here: no other character is taken
        // for another.
        {"é", "É", false},
        {"a[", "A{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(udids::canonical(c.a) == udids::canonical(c.b), c.same);
        // The value read from either text compares, orders and hashes by the
        // same rule, and keeps the text it was told.
        const DeviceIdentifier a(c.a), b(c.b);
        EXPECT_EQ(a == b, c.same);
        EXPECT_EQ(b == a, c.same);
        EXPECT_EQ(a != b, !c.same);
        EXPECT_EQ(std::is_eq(a <=> b), c.same);
        EXPECT_EQ(a < b || b < a, !c.same);
        EXPECT_EQ(a.canonical(), udids::canonical(c.a));
        if (c.same) {
            EXPECT_EQ(std::hash<DeviceIdentifier>{}(a), std::hash<DeviceIdentifier>{}(b));
        }
        EXPECT_EQ(a.text(), c.a);
    }
    EXPECT_EQ(udids::canonical("00008150-c17c9f6f4e3be19a"), "00008150-C17C9F6F4E3BE19A");
}

TEST(DeviceIdentifier, TablesKeepOneEntryForADeviceToldInEitherCase) {
    // Ordered by their one forms, so a table keyed by identifiers sorts as
    // one keyed by the capitals did (byte order, "-" and digits before
    // letters) and finds an entry by either case.
    std::map<DeviceIdentifier, int> ordered;
    ordered[DeviceIdentifier("00008150-c17c9f6f4e3be19a")] = 1;
    ordered[DeviceIdentifier("00008150-C17C9F6F4E3BE19A")] = 2;
    ordered[DeviceIdentifier("AB")] = 3;
    ordered[DeviceIdentifier("a-")] = 4;
    ordered[DeviceIdentifier("\xC3\xA9")] = 5;
    ASSERT_EQ(ordered.size(), 4u);
    std::vector<std::string> keys;
    for (const auto& [id, value] : ordered) keys.push_back(id.canonical());
    EXPECT_EQ(keys, (std::vector<std::string>{"00008150-C17C9F6F4E3BE19A", "A-", "AB", "\xC3\xA9"}));
    // The first text told stays the key's; the later write changed its value.
    EXPECT_EQ(ordered.begin()->first.text(), "00008150-c17c9f6f4e3be19a");
    EXPECT_EQ(ordered.begin()->second, 2);

    std::unordered_set<DeviceIdentifier> hashed{DeviceIdentifier("abc-1"), DeviceIdentifier("ABC-1"),
                                                DeviceIdentifier("abc-2")};
    EXPECT_EQ(hashed.size(), 2u);
    EXPECT_TRUE(hashed.contains(DeviceIdentifier("Abc-2")));
    EXPECT_FALSE(hashed.contains(DeviceIdentifier("abc-3")));

    EXPECT_TRUE(DeviceIdentifier().empty());
    EXPECT_EQ(DeviceIdentifier(), DeviceIdentifier(""));
}
