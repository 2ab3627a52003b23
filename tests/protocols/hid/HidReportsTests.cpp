#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HexBytes.h"
#include "QuellinkFailure.h"
#include "protocols/hid/HidReports.h"

namespace tolvane::quellink::hid {
namespace {

using testing::hexBytes;
using testing::hexText;
using testing::quellinkFailure;

// A timestamp whose eight field bytes are 01 02 03 04 05 06 00 00.
constexpr std::uint64_t stamp = 0x060504030201;
const std::string stampBytes = "01 02 03 04 05 06 00 00";

std::string multitouch(const std::string& count, const std::string& slots) {
    // id, count, 5, the 25 slot bytes, 12 zero bytes, the constant 2, the
    // timestamp, 6 zero bytes.
    return "09 " + count + " 05 " + slots + " 00 00 00 00 00 00 00 00 00 00 00 00  02 00 00 00 " + stampBytes +
           " 00 00 00 00 00 00";
}

const std::string emptySlot = "00 00 00 00 00";

TEST(HidReports, MultitouchReportsHoldEachContactInItsSlot) {
    struct Case {
        const char* what;
        std::vector<TouchscreenContact> contacts;
        std::string expected;
    };
    const std::string four = emptySlot + " " + emptySlot + " " + emptySlot + " " + emptySlot;
    const Case cases[] = {
        {"no contacts", {}, multitouch("00", emptySlot + " " + four)},
        {"a lifted finger 3 at (100, 200)", {{3, false, 100, 200}}, multitouch("01", "03 64 00 C8 00 " + four)},
        {"the same finger touching", {{3, true, 100, 200}}, multitouch("01", "C3 64 00 C8 00 " + four)},
        {"two fingers, in the order given",
         {{1, true, 0xFFFF, 0}, {0, false, 0x1234, 0xABCD}},
         multitouch("02", "C1 FF FF 00 00  00 34 12 CD AB " + emptySlot + " " + emptySlot + " " + emptySlot)},
        {"five fingers fill bytes 3 to 27",
         {{0, true, 1, 2}, {1, true, 3, 4}, {2, true, 5, 6}, {3, true, 7, 8}, {4, true, 9, 10}},
         multitouch("05", "C0 01 00 02 00 C1 03 00 04 00 C2 05 00 06 00 C3 07 00 08 00 C4 09 00 0A 00")},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> report = buildMultitouchReport(c.contacts, stamp);
        ASSERT_EQ(report.size(), multitouchReportSize) << c.what;
        EXPECT_EQ(hexText(report), hexText(hexBytes(c.expected))) << c.what;
    }
}

TEST(HidReports, BadContactListsAreRefusedByTheFirstBrokenRule) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> identities;
        const char* debug;
        const char* text;
    };
    const Case cases[] = {
        {"six contacts, before identities are checked", {9, 9, 9, 9, 9, 9}, "CoreDevice(TooManyTouchscreenContacts(6))",
         "touchscreen report has 6 contacts; at most 5 are supported"},
        {"an identity above 4", {0, 5, 0}, "CoreDevice(InvalidTouchscreenContactIdentity(5))",
         "touchscreen contact identity 5 is outside 0..5"},
        {"a repeated identity", {1, 2, 1}, "CoreDevice(DuplicateTouchscreenContactIdentity(1))",
         "touchscreen contact identity 1 is duplicated"},
    };
    for (const Case& c : cases) {
        std::vector<TouchscreenContact> contacts;
        for (std::uint8_t identity : c.identities) contacts.push_back({identity, true, 10, 10});
        QuellinkError error = quellinkFailure([&] { buildMultitouchReport(contacts, stamp); });
        EXPECT_EQ(error.debugText(), c.debug) << c.what;
        EXPECT_STREQ(error.what(), c.text) << c.what;
    }
}

TEST(HidReports, TheTimestampKeepsTheLow48Bits) {
    struct Case {
        std::uint64_t nanoseconds;
        const char* field;
    };
    const Case cases[] = {
        {0, "00 00 00 00 00 00 00 00"},
        {(std::uint64_t{1} << 48) + 5, "05 00 00 00 00 00 00 00"},
        {0xFFFF'FFFF'FFFF'FFFF, "FF FF FF FF FF FF 00 00"},
        {1'700'000'000'123'456'789, nullptr},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 8> field{};
        writeReportTimestamp(field, c.nanoseconds);
        std::uint64_t expected = c.nanoseconds & ((std::uint64_t{1} << 48) - 1);
        std::uint64_t read = 0;
        for (int i = 7; i >= 0; --i) read = read << 8 | field[static_cast<std::size_t>(i)];
        EXPECT_EQ(read, expected) << c.nanoseconds;
        if (c.field) {
            EXPECT_EQ(hexText(field), hexText(hexBytes(c.field))) << c.nanoseconds;
        }
    }
}

TEST(HidReports, ReportsWithoutATimestampReadTheWallClock) {
    auto fieldOf = [](const std::vector<std::uint8_t>& report, std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = 8; i-- > 0;) value = value << 8 | report[at + i];
        return value;
    };
    const std::uint64_t mask = (std::uint64_t{1} << 48) - 1;
    std::uint64_t before = reportTimestampNow() & mask;
    std::uint64_t touch = fieldOf(buildMultitouchReport({}), 44);
    std::uint64_t digitizer = fieldOf(buildDigitizerReport(1, 2), 11);
    std::uint64_t keyboard = fieldOf(buildMainKeyboardReport(MainKeyboardBitmap{}), 31);
    std::uint64_t after = reportTimestampNow() & mask;
    // The 48-bit field wraps every 3.26 days; a run across the wrap is not
    // worth the complication of a test.
    if (after < before) GTEST_SKIP() << "the clock's field wrapped";
    for (std::uint64_t read : {touch, digitizer, keyboard}) {
        EXPECT_GE(read, before);
        EXPECT_LE(read, after);
    }
}

TEST(HidReports, TheOneContactDigitizerAndKeyboardLayouts) {
    EXPECT_EQ(hexText(buildTouchscreenReport(0x42, 0x0102, 0x0304, stamp)),
              hexText(hexBytes(multitouch("01", "42 02 01 04 03 " + emptySlot + " " + emptySlot + " " + emptySlot +
                                                      " " + emptySlot))));
    EXPECT_EQ(hexText(buildDigitizerReport(0x11223344, 0xAABBCCDD, stamp)),
              hexText(hexBytes("13 44 33 22 11 DD CC BB AA 00 00 " + stampBytes)));

    MainKeyboardBitmap bitmap{};
    bitmap[0] = 0x01;   // usage 1
    bitmap[28] = 0x40;  // usage 231
    std::vector<std::uint8_t> keyboard = buildMainKeyboardReport(bitmap);
    ASSERT_EQ(keyboard.size(), mainKeyboardReportSize);
    EXPECT_EQ(keyboard[0], 1);
    EXPECT_EQ(std::vector<std::uint8_t>(keyboard.begin() + 1, keyboard.begin() + 30),
              std::vector<std::uint8_t>(bitmap.begin(), bitmap.end()));
    EXPECT_EQ(keyboard[30], 0);
    EXPECT_EQ(keyboard[37], 0);
    EXPECT_EQ(keyboard[38], 0);
}

TEST(HidReports, TapsGiveTouchingContactsNumberedInOrder) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> three{{1, 2}, {3, 4}, {5, 6}};
    EXPECT_EQ(multitapContacts(three),
              (std::vector<TouchscreenContact>{{0, true, 1, 2}, {1, true, 3, 4}, {2, true, 5, 6}}));

    EXPECT_EQ(quellinkFailure([] { multitapContacts({}); }).debugText(), "CoreDevice(NoTouchscreenContacts)");
    EXPECT_STREQ(quellinkFailure([] { multitapContacts({}); }).what(), "multi-touch tap requires at least one contact");
    std::vector<std::pair<std::uint16_t, std::uint16_t>> six(6, {1, 1});
    EXPECT_EQ(quellinkFailure([&] { multitapContacts(six); }).debugText(), "CoreDevice(TooManyTouchscreenContacts(6))");
}

}  // namespace
}  // namespace tolvane::quellink::hid
