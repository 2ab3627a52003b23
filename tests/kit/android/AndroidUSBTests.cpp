/*
 * Checks which USB devices count as Android phones, and how the names, locations and hex
 * attributes around that choice are read and printed. The input is written by hand, so no USB
 * device is needed. The local classify fixes the fields the cases don't vary, leaving vendor,
 * interfaces and names to decide.
 */
#include <gtest/gtest.h>

#include "android/AndroidUSB.h"

using namespace tolvane;
using AndroidUSB::Interface;

namespace {

// adb and fastboot differ only in the third number, so a check that stopped at 255 and 66 would
// take fastboot for USB debugging.
const Interface adb{255, 66, 1, "ADB Interface"};
const Interface fastboot{255, 66, 3, std::nullopt};
const Interface ptp{6, 1, 1, std::nullopt};
const Interface mtp{255, 255, 0, "mtp"};
const Interface cdc{2, 6, 0, std::nullopt};
const Interface rndis{224, 1, 3, std::nullopt};

std::optional<AndroidUSBDevice> classify(std::int64_t vendor, std::vector<Interface> interfaces,
                                         std::optional<std::string> product = "Phone",
                                         std::optional<std::string> vendorName = std::nullopt) {
    return AndroidUSB::classify(vendor, 0x4EE7, vendorName, product, std::string("SER1"), 0x01100000, interfaces);
}

}  // namespace

TEST(AndroidUSB, TheVendorTables) {
    EXPECT_EQ(AndroidUSB::vendorNames().size(), 27u);
    EXPECT_EQ(AndroidUSB::vendorNames().at(0x18D1), "Google");
    EXPECT_EQ(AndroidUSB::vendorNames().at(0x2B4C), "Nothing");
    EXPECT_EQ(AndroidUSB::vendorNames().at(0x1D45), "Realme");
    EXPECT_EQ(AndroidUSB::phoneOnlyVendors().size(), 12u);
    // A phone-only vendor needs an entry in both tables.
    for (auto vendor : AndroidUSB::phoneOnlyVendors()) EXPECT_TRUE(AndroidUSB::vendorNames().contains(vendor));
    EXPECT_FALSE(AndroidUSB::phoneOnlyVendors().contains(0x04E8));  // Samsung makes more than phones
}

TEST(AndroidUSB, WhichDevicesArePhones) {
    const std::int64_t google = 0x18D1, samsung = 0x04E8, xiaomi = 0x2717, sony = 0x0FCE, unknown = 0x1234;
    struct Case {
        const char* what;
        std::optional<AndroidUSBDevice> device;
        // Google is listed even with no interfaces, Samsung isn't. Fastboot rules a device out
        // even beside ADB. ADB is enough for an unknown vendor, MTP isn't. Sony passes with MTP or
        // PTP, but not with CDC alone.
        bool listed;
    } cases[] = {
        {"Google, charge only", classify(google, {}), true},
        {"Samsung, charge only", classify(samsung, {}), false},
        {"Google in fastboot", classify(google, {fastboot, adb}), false},
        {"any vendor with ADB", classify(unknown, {adb}), true},
        {"unknown vendor with MTP", classify(unknown, {mtp}), false},
        {"Xiaomi tethering", classify(xiaomi, {rndis}), true},
        {"Xiaomi CDC", classify(xiaomi, {cdc}), true},
        {"Sony CDC", classify(sony, {cdc}), false},
        {"Sony MTP", classify(sony, {Interface{255, 255, 0, "MTP"}}), true},
        {"Sony PTP", classify(sony, {ptp}), true},
        {"Samsung named Android", classify(samsung, {cdc}, "SAMSUNG_Android"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.device.has_value(), c.listed) << c.what;

    auto chargeOnly = classify(google, {});
    EXPECT_TRUE(chargeOnly->dataOff);
    EXPECT_FALSE(chargeOnly->hasADB);
    // For a vendor outside the table the device's own name is used, lowercased after its first
    // letter.
    auto debugging = classify(unknown, {adb, mtp}, "Phone", "ACME PHONES");
    EXPECT_TRUE(debugging->hasADB);
    EXPECT_FALSE(debugging->dataOff);
    EXPECT_EQ(debugging->vendorName, "Acme phones");
    EXPECT_EQ(classify(google, {adb}, "Pixel", "whatever")->vendorName, "Google");
    EXPECT_EQ(AndroidUSB::classify(google, 1, {}, {}, std::string(""), {}, {adb})->serial, std::nullopt);
}

TEST(AndroidUSB, LocationsAndTheLogLine) {
    EXPECT_EQ(AndroidUSB::locationID("1", "1-2"), 0x01200000);
    // The bus fills the top byte, then each port takes one hex digit from the left: bus 3 and
    // ports 1, 4, 2 give 03, 142 and zeros. The line end after 3 is ignored.
    EXPECT_EQ(AndroidUSB::locationID("3\n", "3-1.4.2"), 0x03142000);
    EXPECT_EQ(AndroidUSB::locationID("x", "1-2"), std::nullopt);
    EXPECT_LT(*AndroidUSB::locationID("1", "1-1"), *AndroidUSB::locationID("1", "1-2"));

    EXPECT_EQ(AndroidUSB::logLine({}), "USB: no Android devices");
    AndroidUSBDevice a;
    a.vendorName = "Google";
    a.productName = "Pixel 9";
    a.hasADB = true;
    AndroidUSBDevice b;
    EXPECT_EQ(AndroidUSB::logLine({a, b}), "USB: Google Pixel 9 (USB debugging on), ? ? (USB debugging off)");
}

TEST(AndroidUSB, AttributeStrings) {
    EXPECT_EQ(AndroidUSB::attributeText(nullptr), std::nullopt);
    EXPECT_EQ(AndroidUSB::attributeText("Pixel 8 \n\n"), "Pixel 8");
    // Blank text is an empty string, not a missing attribute.
    EXPECT_EQ(AndroidUSB::attributeText(" \n"), "");
    struct Case {
        std::optional<std::string> text;
        std::int64_t number;
    };
    // -1 is the caller's fallback. The whole text must be hex, so 18d1x fails rather than giving
    // 0x18D1, and 18 f digits need 72 bits, more than the result's 64.
    for (const auto& c : std::vector<Case>{{"18d1", 0x18D1},
                                           {"FF", 255},
                                           {"0x2a", 42},
                                           {"18d1x", -1},
                                           {"zz", -1},
                                           {"", -1},
                                           {std::nullopt, -1},
                                           {"ffffffffffffffffff", -1}})
        EXPECT_EQ(AndroidUSB::hexNumber(c.text, -1), c.number) << c.text.value_or("(none)");
}
