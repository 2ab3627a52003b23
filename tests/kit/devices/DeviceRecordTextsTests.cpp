/*
 * Pins the wording a DeviceRecord gives for itself: platform, kind, connection, switch noun and
 * title, symbol and subtitle. The first test builds records with the kit's builders, changes the
 * fields that steer the wording, and runs them through one table of English texts. The second
 * loads German translations and checks which texts follow the language and which stay English.
 * Language and translations are set through static calls and outlive a test, so the second test
 * resets them at its end, and the table relies on none being loaded.
 */
#include <gtest/gtest.h>

#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "kit/registry/RecordBuilders.h"

using namespace tolvane;
using namespace tolvane::testing;
using PhoneState = AndroidPhone::State;

namespace {

// Rows and textsOf fill this by position, and every field is a string, so a swapped order would
// still compile and would compare the wrong texts.
struct Texts {
    std::string platform, kind, connection, noun, title, symbol, subtitle;
};

Texts textsOf(const DeviceRecord& r) {
    return {r.platformName(), r.kindName(), r.connectionLabel(), r.switchNoun(),
            r.switchTitle(),  r.symbolName(), r.subtitle()};
}

// Comparing field by field makes a failure name the text that differs. The last check holds while
// no translation is loaded, since the localized label then equals the plain one.
void expectTexts(const DeviceRecord& record, const Texts& expected) {
    auto got = textsOf(record);
    EXPECT_EQ(got.platform, expected.platform);
    EXPECT_EQ(got.kind, expected.kind);
    EXPECT_EQ(got.connection, expected.connection);
    EXPECT_EQ(got.noun, expected.noun);
    EXPECT_EQ(got.title, expected.title);
    EXPECT_EQ(got.symbol, expected.symbol);
    EXPECT_EQ(got.subtitle, expected.subtitle);
    EXPECT_EQ(record.localizedConnectionLabel(), expected.connection);  // English is the fallback
}

}  // namespace

TEST(DeviceRecordTexts, EveryKindOfDevice) {
    auto iPadSim = DeviceRecord(simulatorInfo("iPad", "iPad16,3"));
    iPadSim.osVersion = "18.2";
    auto watchSim = DeviceRecord(simulatorInfo("Apple Watch", "Watch7,5"));
    auto tvEmu = emulator("tv_1080p");
    tvEmu.isAndroidTV = true;
    auto tabletEmu = emulator("pixel_tablet");
    // Without a version the subtitle drops the platform and the dot as well: the row expects just
    // "Emulator".
    tabletEmu.osVersion.reset();
    auto tabletPhone = phone({wifiLink(PhoneState::online)});
    tabletPhone.tabletBuild = true;
    auto tvPhone = phone({usbLink(PhoneState::online)});
    tvPhone.tvBuild = true;
    // Both flags are set to pin the precedence: a TV build wins over a tablet build in kind, noun
    // and symbol alike.
    tvPhone.tabletBuild = true;
    auto wearPhone = phone({usbLink(PhoneState::online)});
    // The watch flag changes the kind alone; noun, title and symbol stay those of a phone.
    wearPhone.watchBuild = true;

    auto tv = realDevice("AppleTV14,1", "AppleTV", "27.0", 5);  // a stale usbmuxd number
    tv.tv = TVStatus{true, true, std::nullopt};
    tv.coreDeviceWiFi = true;
    // Copied after the TV fields are set, so the two records differ in coreDeviceWiFi alone. With
    // the flag the label is "Network", without it "Offline": the number 5 does not make an Apple
    // TV read "USB".
    auto tvGone = tv;
    tvGone.coreDeviceWiFi = false;
    auto both = realDevice("iPhone17,1", "iPhone");
    // With both numbers present the USB one wins, and the label reads "USB".
    both.networkDeviceID = 8;
    auto watch = realDevice("Watch7,5", "Watch", "27.0", std::nullopt);
    watch.watch = WatchStatus{true, true, false, {}};
    // The flag that reads "Network" on an Apple TV reads "Wi-Fi" on a watch.
    watch.coreDeviceWiFi = true;

    struct Row {
        const char* what;
        DeviceRecord record;
        Texts texts;
    };
    const Row rows[] = {
        {"iPad simulator", iPadSim,
         {"iPadOS", "iPad", "Simulator", "Simulator", "Mirror This Simulator Instead", "ipad",
          "iPadOS 18.2 \u00B7 Simulator"}},
        {"watch simulator", watchSim,
         {"watchOS", "Apple Watch", "Simulator", "Simulator", "Mirror This Simulator Instead", "applewatch",
          "watchOS 27.0 \u00B7 Simulator"}},
        {"Android TV emulator", DeviceRecord(tvEmu),
         {"Android", "Android TV", "Emulator", "Emulator", "Mirror This Emulator Instead", "tv",
          "Android 15 \u00B7 Emulator"}},
        {"tablet emulator without version", DeviceRecord(tabletEmu),
         {"Android", "Android tablet", "Emulator", "Emulator", "Mirror This Emulator Instead", "ipad.landscape",
          "Emulator"}},
        {"phone on USB", DeviceRecord(phone({usbLink(PhoneState::online)})),
         {"Android", "Android phone", "USB", "Phone", "Mirror This Phone Instead", "smartphone",
          "Android 15 \u00B7 USB"}},
        {"tablet on Wi-Fi", DeviceRecord(tabletPhone),
         {"Android", "Android tablet", "Wi-Fi", "Tablet", "Mirror This Tablet Instead", "ipad.landscape",
          "Android 15 \u00B7 Wi-Fi"}},
        {"Android TV phone", DeviceRecord(tvPhone),
         {"Android", "Android TV", "USB", "TV", "Mirror This TV Instead", "tv", "Android 15 \u00B7 USB"}},
        {"Wear OS phone", DeviceRecord(wearPhone),
         {"Android", "Wear OS watch", "USB", "Phone", "Mirror This Phone Instead", "smartphone",
          "Android 15 \u00B7 USB"}},
        {"phone without links", DeviceRecord(phone({})),
         {"Android", "Android phone", "Offline", "Phone", "Mirror This Phone Instead", "smartphone",
          "Android 15 \u00B7 Offline"}},
        {"Apple TV on the network", tv,
         {"tvOS", "Apple TV", "Network", "Apple TV", "Mirror This Apple TV Instead", "appletv",
          "tvOS 27.0 \u00B7 Network"}},
        {"Apple TV out of reach", tvGone,
         {"tvOS", "Apple TV", "Offline", "Apple TV", "Mirror This Apple TV Instead", "appletv",
          "tvOS 27.0 \u00B7 Offline"}},
        {"iPhone on USB and network", both,
         {"iOS", "iPhone", "USB", "iPhone", "Mirror This iPhone Instead", "iphone", "iOS 27.0 \u00B7 USB"}},
        {"watch over CoreDevice", watch,
         {"watchOS", "Apple Watch", "Wi-Fi", "Watch", "Mirror This Watch Instead", "applewatch",
          "watchOS 27.0 \u00B7 Wi-Fi"}},
        {"Vision Pro on the network", realDevice("RealityDevice14,1", "RealityDevice", "27.0", std::nullopt),
         {"visionOS", "Apple Vision Pro", "Offline", "iPhone", "Mirror This iPhone Instead", "visionpro",
          "visionOS 27.0 \u00B7 Offline"}},
        {"record without parts", DeviceRecord("00008110-001A2B3C4D5E601E", "Lab"),
         {"iOS", "iPhone", "Offline", "iPhone", "Mirror This iPhone Instead", "iphone", "Offline"}},
    };
    for (const auto& row : rows) {
        // Failures are reported inside expectTexts, at the same lines for every row, so this trace
        // is what tells the rows apart.
        SCOPED_TRACE(row.what);
        expectTexts(row.record, row.texts);
    }
    // A phone on USB and Wi-Fi reads "USB" while the cable is online and "Wi-Fi" once only Wi-Fi is.
    EXPECT_EQ(DeviceRecord(phone({wifiLink(PhoneState::online), usbLink(PhoneState::online)})).connectionLabel(),
              "USB");
    // Wi-Fi comes first in both lists, so position does not explain the choice: an online USB link
    // wins, and an unauthorized one is passed over.
    EXPECT_EQ(DeviceRecord(phone({wifiLink(PhoneState::online), usbLink(PhoneState::unauthorized)}))
                  .connectionLabel(),
              "Wi-Fi");
}

TEST(DeviceRecordTexts, LocalisedLabelsKeepUSBAndWiFi) {
    Localization::setLanguageForTesting("de");
    // The entries for USB and Wi-Fi act as bait: if either label were looked up here, "Kabel" or
    // "WLAN" would turn up below.
    Localization::addTranslations("de", "Localizable",
                                  {{"Simulator", "Simulator (de)"},
                                   {"Offline", "Nicht verbunden"},
                                   {"Network", "Netzwerk"},
                                   {"USB", "Kabel"},
                                   {"Wi-Fi", "WLAN"},
                                   {"Mirror This iPad Instead", "Stattdessen dieses iPad spiegeln"}});
    auto usb = realDevice("iPad16,3", "iPad");
    EXPECT_EQ(usb.localizedConnectionLabel(), "USB");
    EXPECT_EQ(usb.connectionLabel(), "USB");
    EXPECT_EQ(usb.switchTitle(), "Stattdessen dieses iPad spiegeln");
    EXPECT_EQ(usb.subtitle(), "iPadOS 27.0 \u00B7 USB");

    auto wifi = realDevice("iPad16,3", "iPad", "27.0", std::nullopt);
    wifi.networkDeviceID = 2;
    EXPECT_EQ(wifi.localizedConnectionLabel(), "Wi-Fi");

    // With neither a version nor a connection number the subtitle is the connection label alone,
    // and in the chosen language, unlike connectionLabel().
    auto offline = realDevice("iPad16,3", "iPad", std::nullopt, std::nullopt);
    EXPECT_EQ(offline.connectionLabel(), "Offline");  // agents and logs always get English
    EXPECT_EQ(offline.localizedConnectionLabel(), "Nicht verbunden");
    EXPECT_EQ(offline.subtitle(), "Nicht verbunden");

    auto tv = realDevice("AppleTV14,1", "AppleTV", "27.0", std::nullopt);
    tv.tv = TVStatus{true, true, std::nullopt};
    tv.coreDeviceWiFi = true;
    EXPECT_EQ(tv.localizedConnectionLabel(), "Netzwerk");
    EXPECT_EQ(DeviceRecord(simulatorInfo("iPhone", "iPhone17,1")).subtitle(), "iOS 27.0 \u00B7 Simulator (de)");
    // EXPECT failures do not leave the test, so this cleanup still runs after one. An ASSERT above
    // would return early and leave German labels to later tests in the process.
    Localization::clearTranslations();
    Localization::setLanguageForTesting("");
}
