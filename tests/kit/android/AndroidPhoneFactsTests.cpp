/*
 * Checks how facts about a phone are drawn from the text that adb and the phone's shell print.
 * AndroidPhoneInfo cuts one combined output at a marker into properties, device name, density and
 * display. AndroidPhone::apply then takes over the properties and name, leaving alone what is
 * empty or unreadable. Further checks cover the Wi-Fi address, serial numbers in mDNS service
 * names, adb's state words and what a phone's links allow.
 */
#include <gtest/gtest.h>

#include "devices/AndroidPhone.h"
#include "devices/AndroidPhoneInfo.h"

using namespace tolvane;

namespace {

// What the phone-information command prints on a phone (getprop shortened).
const std::string infoOutput =
    "[ro.build.characteristics]: [nosdcard,tablet]\n"
    "[ro.build.version.release]: [15]\n"
    "[ro.build.version.release_or_codename]: []\n"
    "[ro.build.version.sdk]: [35]\n"
    "[ro.product.brand]: [google]\n"
    "[ro.product.device]: [tokay]\n"
    "[ro.product.manufacturer]: [Google]\n"
    "[ro.product.model]: [Pixel 9]\n"
    "[ro.serialno]: [4B021FDAQ0012X]\n"
    "[sys.boot_completed]: [1]\n"
    "[persist.sys.motd]: [first line\n"
    "second line]\n"
    "__TOLVANE__\n"
    "Anna's Pixel\n"
    "__TOLVANE__\n"
    "Physical density: 420\n"
    "Override density: 400\n"
    "__TOLVANE__\n"
    "  DisplayDeviceInfo{\"Built-in Screen\": uniqueId=\"local:1\", 1080 x 2424, modeId 1, density 420, "
    "422.03 x 424.069 dpi, type INTERNAL, state ON}\n";

}  // namespace

TEST(AndroidPhoneFacts, GetpropLines) {
    // Only lines of the form "[key]: [value]" count. For a key that comes twice the later value
    // wins, and of a value that runs over several lines the first line is kept.
    auto properties = AndroidPhone::properties(
        "[ro.product.model]: [Pixel 8]\n[ro.x]: []\nro.y=1\n[ro.z] [1]\n[ro.multi]: [one\ntwo]\r\n[ro.x]: [2]");
    EXPECT_EQ(properties.at("ro.product.model"), "Pixel 8");
    EXPECT_EQ(properties.at("ro.x"), "2");
    EXPECT_EQ(properties.at("ro.multi"), "one");
    EXPECT_FALSE(properties.contains("ro.y"));
    EXPECT_FALSE(properties.contains("ro.z"));
}

TEST(AndroidPhoneFacts, ThePhoneInformationOutput) {
    // The marker separates four parts in a fixed order: getprop output, device name, density,
    // display. The property with a line break in its value must not disturb the ones around it.
    AndroidPhoneInfo info(infoOutput, "__TOLVANE__");
    EXPECT_TRUE(info.booted());
    EXPECT_EQ(info.serialNumber(), "4B021FDAQ0012X");
    EXPECT_EQ(info.deviceName, "Anna's Pixel");
    EXPECT_EQ(info.density, 400);  // the override wins
    ASSERT_TRUE(info.display);
    EXPECT_EQ(info.display->pixels, (Size{1080, 2424}));
    // The display line itself says 420; the density from the third part replaces it.
    EXPECT_EQ(info.display->density, 400);

    // Output that ends early is still usable, and the parts that didn't arrive stay empty.
    AndroidPhoneInfo propertiesOnly("[sys.boot_completed]: [0]\n", "__TOLVANE__");
    EXPECT_FALSE(propertiesOnly.booted());
    EXPECT_EQ(propertiesOnly.deviceName, std::nullopt);
    AndroidPhoneInfo twoParts("[a]: [b]\n__TOLVANE__\nnull\n", "__TOLVANE__");
    // The word "null" is kept at this stage; it is apply that drops it, as the next test shows.
    EXPECT_EQ(twoParts.deviceName, "null");
    EXPECT_EQ(twoParts.density, std::nullopt);
    EXPECT_EQ(twoParts.display, std::nullopt);
    EXPECT_EQ(AndroidPhoneInfo("", "__TOLVANE__").properties.size(), 0u);
}

TEST(AndroidPhoneFacts, APhoneTakesItsFactsFromTheProperties) {
    AndroidPhoneInfo info(infoOutput, "__TOLVANE__");
    AndroidPhone phone("usb-1", {});
    // The phone starts with the id "usb-1" and takes its serial number as id once ro.serialno is
    // known.
    phone.apply(info.properties, info.deviceName);
    EXPECT_EQ(phone.id, "4B021FDAQ0012X");
    EXPECT_EQ(phone.manufacturer, "Google");
    EXPECT_EQ(phone.brand, "google");
    EXPECT_EQ(phone.model, "Pixel 9");
    EXPECT_EQ(phone.codename, "tokay");
    EXPECT_EQ(phone.androidVersion, "15");  // release_or_codename is empty
    EXPECT_EQ(phone.apiLevel, 35);
    EXPECT_TRUE(phone.tabletBuild);
    EXPECT_FALSE(phone.tvBuild);
    EXPECT_EQ(phone.deviceName, "Anna's Pixel");
    EXPECT_EQ(phone.maker(), "google");

    AndroidPhone other("keep", {});
    // Values that say nothing change nothing: an empty serial number keeps the id, "tvbox" is not
    // one of the known build words, and "3x" is no number. An empty market name makes way for the
    // next property that holds one.
    other.apply({{"ro.serialno", ""}, {"ro.build.characteristics", "tvbox"}, {"ro.build.version.sdk", "3x"},
                 {"ro.vivo.market.name", ""}, {"ro.config.marketing_name", "Galaxy Tab S9"}},
                std::string(" null \n"));
    EXPECT_EQ(other.id, "keep");
    EXPECT_FALSE(other.tabletBuild || other.watchBuild || other.tvBuild);
    EXPECT_EQ(other.apiLevel, std::nullopt);
    EXPECT_EQ(other.androidVersion, std::nullopt);
    EXPECT_EQ(other.marketName, "Galaxy Tab S9");
    // The name is trimmed before it is compared with "null".
    EXPECT_EQ(other.deviceName, std::nullopt);
}

TEST(AndroidPhoneFacts, WiFiAddressFromRoutes) {
    // The address is the one after "src" on a route through a Wi-Fi or Ethernet device. Mobile
    // data (rmnet) doesn't count, an IPv6 source is passed over for a later line, and a route
    // without "src" gives nothing.
    struct Case {
        std::string routes;
        std::optional<std::string> address;
    } cases[] = {
        {"192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.37\n", "192.168.1.37"},
        {"default via 192.168.1.1 dev wlan0\n", std::nullopt},
        {"10.0.0.0/8 dev rmnet_data0 proto kernel scope link src 10.22.3.4\n", std::nullopt},
        {"10.0.2.0/24 dev eth0 proto kernel scope link src 10.0.2.15\n", "10.0.2.15"},
        {"x dev wlan0 src fe80::1\nx dev wlan1 src 172.16.0.9", "172.16.0.9"},
        {"dev", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AndroidPhone::wifiAddress(c.routes), c.address) << c.routes;
}

TEST(AndroidPhoneFacts, SerialNumberOfAnMDNSServiceName) {
    // The serial number lies between "adb-" and the last hyphen before the service type, so
    // "R5CT-12" keeps its own hyphen.
    EXPECT_EQ(AndroidPhone::serialNumber("adb-R5CT1234567-AbCdEf._adb-tls-connect._tcp"), "R5CT1234567");
    EXPECT_EQ(AndroidPhone::serialNumber("adb-R5CT-12-AbCdEf._adb._tcp"), "R5CT-12");
    // Without a second hyphen the serial number can't be told from the suffix, and an empty one
    // isn't accepted either. The name must also end in an adb service type.
    EXPECT_EQ(AndroidPhone::serialNumber("adb-ABC._adb-tls-connect._tcp"), std::nullopt);
    EXPECT_EQ(AndroidPhone::serialNumber("adb--x._adb._tcp"), std::nullopt);
    EXPECT_EQ(AndroidPhone::serialNumber("R5CT1234567"), std::nullopt);
    EXPECT_EQ(AndroidPhone::serialNumber("adb-R5-x.local"), std::nullopt);
}

TEST(AndroidPhoneFacts, AdbStateWords) {
    using S = AndroidPhone::State;
    // Words are compared with their case, and an unknown one counts as offline. "no permissions"
    // is followed by an explanation that varies, so its start is enough.
    struct Case {
        std::string word;
        S state;
    } cases[] = {{"device", S::online},           {"unauthorized", S::unauthorized},
                 {"authorizing", S::connecting},  {"connecting", S::connecting},
                 {"offline", S::offline},         {"no permissions (udev); see [x]", S::noPermissions},
                 {"recovery", S::offline},        {"Device", S::offline}};
    for (const auto& c : cases) EXPECT_EQ(AndroidPhone::state(c.word), c.state) << c.word;
}

TEST(AndroidPhoneFacts, LinksNamesAndUnpairing) {
    using S = AndroidPhone::State;
    // The first value of a link tells USB from Wi-Fi. usbSerial names the USB link even while it
    // is unauthorized, whereas serial needs a link that is online.
    AndroidPhone phone("p", {{false, "10.0.0.2:5555", S::offline}, {true, "SER", S::unauthorized}});
    EXPECT_TRUE(phone.offersUnpair());
    EXPECT_EQ(phone.usbSerial(), "SER");
    EXPECT_EQ(phone.serial(), std::nullopt);
    // One online link is enough to end the offer to unpair and to give the phone a usable serial.
    phone.links[1].state = S::online;
    EXPECT_FALSE(phone.offersUnpair());
    EXPECT_EQ(phone.serial(), "SER");

    // An empty device name counts as none, so the model name is shown.
    phone.deviceName = "";
    EXPECT_EQ(phone.displayName(), phone.modelName());
    phone.deviceName = "Mine";
    EXPECT_EQ(phone.displayName(), "Mine");
}
