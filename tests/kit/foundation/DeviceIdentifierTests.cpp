// A device identifier's one form, and two told in different cases naming one
// device, as simctl (capitals), CoreDevice (small letters) and an agent
// (either) tell them.
#include <gtest/gtest.h>

#include <string>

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
        EXPECT_EQ(udids::same(c.a, c.b), c.same);
        EXPECT_EQ(udids::same(c.b, c.a), c.same);
        EXPECT_EQ(udids::canonical(c.a) == udids::canonical(c.b), c.same);
    }
    EXPECT_EQ(udids::canonical("00008150-c17c9f6f4e3be19a"), "00008150-C17C9F6F4E3BE19A");
}
