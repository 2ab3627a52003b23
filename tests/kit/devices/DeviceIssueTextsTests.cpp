/*
 * Checks the words and symbols shown for a problem with a device, and the warning that goes with
 * unpairing one. The helpers at the top build sample records, each reached in a known way (cable,
 * Wi-Fi, simulator, emulator), and the tests ask a DeviceIssue for its texts about such a record.
 * One test crosses sample issues with sample devices to find missing words; a table then pins
 * exact texts where the device or the issue's details change them. Translations and the current
 * language belong to Localization and outlive a test, so the fixture resets them after each one.
 */
#include <gtest/gtest.h>

#include "devices/AndroidSetup.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"
#include "kit/registry/RecordBuilders.h"

using namespace tolvane;
using namespace tolvane::testing;
using Case = DeviceIssue::Case;
using Activity = DeviceIssue::Activity;
using PhoneState = AndroidPhone::State;

namespace {

// Takes the record by value and hands it back, so a builder can name a temporary in one
// expression. The name matters because titles and hints insert it: a record named "Galaxy" gives
// "Galaxy Is Offline".
DeviceRecord named(DeviceRecord record, std::string name) {
    record.name = std::move(name);
    return record;
}

// Passing std::nullopt gives an iPhone whose version isn't known. The disk-image rows need both
// forms: with "26.1" the hint asks for Xcode 26 or later, with no version for Xcode 27 or later.
DeviceRecord usbIPhone(std::optional<std::string> os = "27.0") {
    return named(realDevice("iPhone17,1", "iPhone", std::move(os)), "Ana's iPhone");
}

DeviceRecord wifiIPhone() {
    auto record = usbIPhone();
    // A record holds a USB id and a network id side by side, so the first is cleared before the
    // second is set. Otherwise the record would describe a phone reached both ways, not one
    // reached by Wi-Fi alone.
    record.usbDeviceID.reset();
    record.networkDeviceID = 12;
    return record;
}

// Built the same way as the iPhone, yet the texts must say "iPadOS" and "the iPad", so this record
// shows that the wording follows the kind of device and not just the name.
DeviceRecord realIPad() { return named(realDevice("iPad16,3", "iPad"), "Studio iPad"); }

DeviceRecord appleWatch() {
    auto record = named(realDevice("Watch7,5", "Watch", "27.0", std::nullopt), "Ana's Watch");
    // The list holds the name usbIPhone() uses, but the update hint pinned below speaks only of
    // "its iPhone" and doesn't insert that name.
    record.watch = WatchStatus{true, true, false, {"Ana's iPhone"}};
    record.coreDeviceWiFi = true;
    return record;
}

DeviceRecord appleTV() {
    auto record = named(realDevice("AppleTV14,1", "AppleTV", "27.0", std::nullopt), "Living Room");
    record.tv = TVStatus{true, true, DeviceIdentifier("tv-1")};
    record.coreDeviceWiFi = true;
    return record;
}

DeviceRecord visionPro() { return named(realDevice("RealityDevice14,1", "RealityDevice"), "Vision"); }

// Starts from two strings and a network id, with no model or family, so nothing here tells an
// Apple TV from an iPhone. That is why the hint for networkDeviceNotPaired covers both kinds, and
// why its title says "This Device" where other titles insert the name.
DeviceRecord networkDevice() {
    auto record = named(DeviceRecord("192.168.1.20:62078", "192.168.1.20"), "192.168.1.20");
    record.networkDeviceID = 4;
    return record;
}

// Simulators give the family as "Apple TV" with a space, while appleTV() above uses "AppleTV".
// Keep the two spellings apart when adding records, since each goes to a different builder.
DeviceRecord simulator(const char* family, const char* model, const char* name) {
    return named(DeviceRecord(simulatorInfo(family, model)), name);
}

// The link is online even though rows below pair this phone with androidOffline or
// usbDebuggingNotAllowed. The issue is passed separately from the record, and what those hints
// take from the phone is its name and whether the link is USB or Wi-Fi.
DeviceRecord usbPhone() { return named(DeviceRecord(phone({usbLink(PhoneState::online)})), "Galaxy"); }
DeviceRecord wifiPhone() { return named(DeviceRecord(phone({wifiLink(PhoneState::online)})), "Galaxy"); }
DeviceRecord emulatorRecord() { return named(DeviceRecord(emulator()), "Pixel 9"); }

// Builds at least one issue for each case. It walks allCases, so a new case without details joins
// the sweep by itself through the default branch; a case that carries details needs its own branch
// here to be built by its factory.
std::vector<DeviceIssue> everyIssue() {
    std::vector<DeviceIssue> issues;
    for (auto kind : allCases<Case>()) {
        switch (kind) {
            case Case::osTooOld: issues.push_back(DeviceIssue::osTooOld("26.4.1")); break;
            case Case::osTooNew: issues.push_back(DeviceIssue::osTooNew("28.0")); break;
            case Case::busy:
                // Each activity has its own label, title and symbol (a call gives "phone.fill",
                // the camera "camera.fill"), so one busy issue wouldn't cover the words of the
                // others.
                for (auto activity : allCases<Activity>()) issues.push_back(DeviceIssue::busy(activity, ""));
                break;
            case Case::emulatorNotInADB: issues.push_back(DeviceIssue::emulatorNotInADB("adb was restarted")); break;
            case Case::unknown: issues.push_back(DeviceIssue::unknown("")); break;
            // These cases carry no details, so the kind alone makes a complete issue.
            default: issues.push_back(DeviceIssue(kind)); break;
        }
    }
    return issues;
}

// Rows fill this by position: label, title, hint, symbol. All four are strings, so two swapped
// values still compile and show up only as failed comparisons.
struct Expected {
    std::string label, title, hint, symbol;
};

// Uses EXPECT rather than ASSERT, so one run reports each text that differs for a row. The symbol
// is asked for without the device: it depends on the issue alone, while the other three may change
// with the record.
void expectTexts(const DeviceIssue& issue, const DeviceRecord& device, const Expected& expected) {
    EXPECT_EQ(issue.label(device).english, expected.label);
    EXPECT_EQ(issue.title(device).english, expected.title);
    EXPECT_EQ(issue.hint(device).english, expected.hint);
    EXPECT_EQ(issue.symbolName(), expected.symbol);
    // With no translation the app shows the English text too.
    EXPECT_EQ(issue.hint(device).localized, expected.hint);
}

class DeviceIssueTexts : public ::testing::Test {
protected:
    // Runs after a failed test too. Without it the German table from the last test could reach a
    // later test in the same process, where expectTexts and the sweep require the localized text
    // to equal the English one.
    void TearDown() override {
        Localization::clearTranslations();
        Localization::setLanguageForTesting("");
    }
};

}  // namespace

// Crosses 13 records with the issues from everyIssue(), including pairs that make no sense
// together, such as a watch issue on an Android phone. Each pair must still give finished words,
// so no combination may fall through to an empty text. Exact wording is left to the table test
// below.
TEST_F(DeviceIssueTexts, EveryIssueHasWordsForEveryKindOfDevice) {
    // The loop compares the English and localized texts, which agree only while the app's language
    // is English or has no translation.
    Localization::setLanguageForTesting("en");
    const std::pair<const char*, DeviceRecord> devices[] = {
        {"iPhone on USB", usbIPhone()},
        {"iPhone on Wi-Fi", wifiIPhone()},
        {"iPad", realIPad()},
        {"watch", appleWatch()},
        {"Apple TV", appleTV()},
        {"Vision Pro", visionPro()},
        {"unpaired network device", networkDevice()},
        {"iOS simulator", simulator("iPhone", "iPhone17,1", "iPhone 17")},
        {"tvOS simulator", simulator("Apple TV", "AppleTV14,1", "Apple TV 4K")},
        {"Android phone on USB", usbPhone()},
        {"Android phone on Wi-Fi", wifiPhone()},
        {"emulator", emulatorRecord()},
        {"record without parts", DeviceRecord("00008110-001A2B3C4D5E601E", "Lab")},
    };
    for (const auto& [what, device] : devices) {
        for (const auto& issue : everyIssue()) {
            // The trace names the case but not the activity, so the busy issues of one device
            // share the same trace text. The failing words printed with the placeholder check tell
            // them apart.
            SCOPED_TRACE(std::string(what) + " / " + std::string(rawValue(issue.kind())));
            for (const auto& words : {issue.label(device), issue.title(device), issue.hint(device)}) {
                EXPECT_FALSE(words.english.empty());
                EXPECT_EQ(words.english, words.localized);
                // A "%@" left in the text means a placeholder that was never filled. The check
                // works because no sample name or detail in this sweep contains "%@" itself; a
                // record with such a name would fail here although its text is right.
                EXPECT_EQ(words.english.find("%@"), std::string::npos) << words.english;
            }
            EXPECT_FALSE(issue.symbolName().empty());
        }
        // The unpair warning takes no issue, so once per device is enough.
        EXPECT_FALSE(device.unpairMessage().english.empty());
    }
}

// Pins whole texts, often the same issue on several devices in a row, so that each branch in the
// wording has a row that would fail if another branch were taken. No language is set here: the
// test counts on there being no translations, because expectTexts wants the localized hint to
// equal the English one.
TEST_F(DeviceIssueTexts, WordsFollowTheIssueAndTheDevice) {
    // The simulators stand in several rows next to real devices with the same model, which shows
    // the difference in advice: a simulator needs a newer runtime, a real device a software
    // update.
    const auto sim = simulator("iPhone", "iPhone17,1", "iPhone 17");
    const auto tvSim = simulator("Apple TV", "AppleTV14,1", "Apple TV 4K");
    // Shared by the rows for a system that is too old and for one that is too new; only the words
    // tell those two apart.
    const std::string osSymbol = "exclamationmark.arrow.trianglehead.2.clockwise.rotate.90";
    // One case of the table. The issue and the device are independent, so a row can pair any issue
    // with any record.
    struct Row {
        const char* what;
        // A version in the texts comes from here and not from the record. The old watch has 27.0
        // in its record and 11.0 in its issue, and the title reads "watchOS 11.0 Is Too Old".
        DeviceIssue issue;
        // Supplies the name, the system's name (iOS, iPadOS, tvOS, watchOS), the word for the
        // hardware and the way the device is reached. For a missing disk image it supplies the
        // version as well: 26.1 leads to "Xcode 26 or later".
        DeviceRecord device;
        Expected expected;
    };
    // Texts mix the device's own name with the word for its kind, so check which one a row expects
    // before changing it: the unknown issue on "Studio iPad" puts the name in the title but says
    // "Unplug the iPad" in the hint. The way a device is reached also picks the advice. An
    // untrusted iPhone on USB is told to unplug the cable and plug it back in, while the same
    // iPhone on Wi-Fi is told to plug into this computer first.
    const Row rows[] = {
        {"old iPhone", DeviceIssue::osTooOld("26.4.1"), usbIPhone("26.4.1"),
         {"iOS 26.4.1 Not Supported", "iOS 26.4.1 Is Too Old",
          "Tolvane needs iOS 27 or later. Update the iPhone in Settings \u203A General \u203A Software Update.",
          osSymbol}},
        {"old iOS simulator", DeviceIssue::osTooOld("26.0"), sim,
         {"iOS 26.0 Not Supported", "iOS 26.0 Is Too Old",
          "Tolvane needs iOS 27 or later. Add a simulator with an iOS 27 runtime (+ \u203A New Simulator; runtimes "
          "are in Xcode \u203A Settings \u203A Components).",
          osSymbol}},
        // The simulator row comes before the Apple TV row.
        {"old tvOS simulator", DeviceIssue::osTooOld("26.0"), tvSim,
         {"tvOS 26.0 Not Supported", "tvOS 26.0 Is Too Old",
          "Tolvane needs tvOS 27 or later. Add a simulator with a tvOS 27 runtime (+ \u203A New Simulator; runtimes "
          "are in Xcode \u203A Settings \u203A Components).",
          osSymbol}},
        {"old Apple TV", DeviceIssue::osTooOld("26.2"), appleTV(),
         {"tvOS 26.2 Not Supported", "tvOS 26.2 Is Too Old",
          "Tolvane needs tvOS 27 or later. Update the Apple TV in Settings \u203A System \u203A Software Updates.",
          osSymbol}},
        {"old watch", DeviceIssue::osTooOld("11.0"), appleWatch(),
         {"watchOS 11.0 Not Supported", "watchOS 11.0 Is Too Old",
          "Tolvane needs watchOS 27 or later. Update the watch in the Watch app on its iPhone (General \u203A "
          "Software Update).",
          osSymbol}},
        {"new iPad", DeviceIssue::osTooNew("28.0"), realIPad(),
         {"iPadOS 28.0 Not Supported Yet", "iPadOS 28.0 Isn't Supported Yet",
          "This version of Tolvane supports up to iPadOS 27. Check for a Tolvane update, or try anyway.", osSymbol}},
        {"on a call", DeviceIssue::busy(Activity::call, "call"), usbIPhone(),
         {"On a Call", "Ana's iPhone Is on a Call",
          "iOS doesn't share the screen during a call (phone, FaceTime or a calling app like WhatsApp). End the call "
          "on Ana's iPhone.",
          "phone.fill"}},
        {"camera in use", DeviceIssue::busy(Activity::cameraOrMicrophone, ""), usbIPhone(),
         {"Camera or Mic in Use", "Ana's iPhone's Camera or Microphone Is in Use",
          "iOS doesn't share the screen while the camera or microphone is in use. Close the Camera (or the app using "
          "the camera or microphone) on Ana's iPhone.",
          "camera.fill"}},
        {"busy without a reason", DeviceIssue::busy(Activity::other, ""), usbIPhone(),
         {"Busy", "Ana's iPhone Isn't Sharing Its Screen Right Now",
          "Ana's iPhone doesn't allow screen sharing right now: ", "hourglass"}},
        {"emulator adb lost", DeviceIssue::emulatorNotInADB("adb was restarted without it"), emulatorRecord(),
         {"Not Listed by adb", "adb Doesn't List Pixel 9",
          "It's running, but adb was restarted without it. Restart adb to have it find the emulator again: Android "
          "Studio reconnects by itself.",
          "cable.connector.slash"}},
        {"emulator adb lost, with the command",
         DeviceIssue::emulatorNotInADB("no adb server answers on 127.0.0.1:5037",
                                       "ANDROID_ADB_SERVER_PORT=5037 adb start-server"),
         emulatorRecord(),
         {"Not Listed by adb", "adb Doesn't List Pixel 9",
          "It's running, but no adb server answers on 127.0.0.1:5037. Restart adb to have it find the emulator again "
          "(in a terminal: ANDROID_ADB_SERVER_PORT=5037 adb start-server): Android Studio reconnects by itself.",
          "cable.connector.slash"}},
        {"unknown on simulator", DeviceIssue::unknown(""), sim,
         {"Can't Connect", "Can't Connect to iPhone 17", "Shut the simulator down and start it again, then reconnect.",
          "exclamationmark.triangle.fill"}},
        {"unknown on watch", DeviceIssue::unknown(""), appleWatch(),
         {"Can't Connect", "Can't Connect to Ana's Watch",
          "Wake Ana's Watch, keep it near this computer on the same Wi-Fi, then reconnect.",
          "exclamationmark.triangle.fill"}},
        {"unknown on TV", DeviceIssue::unknown(""), appleTV(),
         {"Can't Connect", "Can't Connect to Living Room",
          "Wake Living Room with its remote, check that it's on the same network as this computer, then reconnect.",
          "exclamationmark.triangle.fill"}},
        {"unknown on Wi-Fi iPhone", DeviceIssue::unknown(""), wifiIPhone(),
         {"Can't Connect", "Can't Connect to Ana's iPhone",
          "Restart the iPhone, or connect it with a cable, then reconnect.", "exclamationmark.triangle.fill"}},
        {"unknown on USB iPad", DeviceIssue::unknown(""), realIPad(),
         {"Can't Connect", "Can't Connect to Studio iPad",
          "Unplug the iPad and plug it back in, or restart it, then reconnect.", "exclamationmark.triangle.fill"}},
        {"untrusted on USB", DeviceIssue(Case::notTrusted), usbIPhone(),
         {"Not Trusted", "Trust This Computer on Ana's iPhone",
          "Unlock Ana's iPhone, tap Trust and enter its passcode. No prompt? Unplug the cable and plug it back in.",
          "lock.shield"}},
        {"untrusted on Wi-Fi", DeviceIssue(Case::notTrusted), wifiIPhone(),
         {"Not Trusted", "Trust This Computer on Ana's iPhone",
          "Plug Ana's iPhone into this computer, unlock it, tap Trust and enter its passcode.", "lock.shield"}},
        {"untrusted watch", DeviceIssue(Case::notTrusted), appleWatch(),
         {"Not Trusted", "Trust This Computer on Ana's Watch",
          "Pair Ana's Watch with this computer again in Xcode's Device Hub, then click Reconnect.", "lock.shield"}},
        {"untrusted TV", DeviceIssue(Case::notTrusted), appleTV(),
         {"Not Trusted", "Trust This Computer on Living Room",
          "Pair Living Room with this computer again: on the Apple TV, open Settings \u203A Remotes and Devices \u203A "
          "Remote App and Devices and leave that screen open, then click Pair.",
          "lock.shield"}},
        {"locked", DeviceIssue(Case::locked), usbIPhone(),
         {"Locked", "Ana's iPhone Is Locked", "Unlock Ana's iPhone. Tolvane continues on its own.", "lock.fill"}},
        {"Developer Mode on iPad", DeviceIssue(Case::developerModeOff), realIPad(),
         {"Developer Mode Off", "Turn On Developer Mode",
          "On the iPad, open Settings \u203A Privacy & Security \u203A Developer Mode, turn it on and restart.",
          "hammer.fill"}},
        {"Developer Mode on TV", DeviceIssue(Case::developerModeOff), appleTV(),
         {"Developer Mode Off", "Turn On Developer Mode",
          "On the Apple TV, open Settings \u203A Privacy & Security \u203A Developer Mode, turn it on and restart. "
          "Tolvane continues on its own.",
          "hammer.fill"}},
        {"disk image for iOS 26.1", DeviceIssue(Case::noDeveloperDiskImage), usbIPhone("26.1"),
         {"Needs Xcode", "Install Xcode",
          "Mirroring needs Apple's developer tools from Xcode. Install Xcode 26 or later, open it once, then click "
          "Reconnect.",
          "arrow.down.app"}},
        {"disk image without version", DeviceIssue(Case::noDeveloperDiskImage), usbIPhone(std::nullopt),
         {"Needs Xcode", "Install Xcode",
          "Mirroring needs Apple's developer tools from Xcode. Install Xcode 27 or later, open it once, then click "
          "Reconnect.",
          "arrow.down.app"}},
        {"disk image for watch", DeviceIssue(Case::noDeveloperDiskImage), appleWatch(),
         {"Needs Xcode", "Install Xcode",
          "Apple Watch connects to this computer through Xcode. Install Xcode 27 or later, open it once, then pair the "
          "watch in its Device Hub.",
          "arrow.down.app"}},
        {"debugging not allowed on Wi-Fi", DeviceIssue(Case::usbDebuggingNotAllowed), wifiPhone(),
         {"Not Allowed", "Allow USB Debugging on Galaxy",
          "Unlock Galaxy and tap Allow in \u201CAllow USB debugging?\u201D: it asks for this computer over Wi-Fi too. No "
          "prompt? Connect it with a cable.",
          "lock.shield"}},
        {"debugging not allowed on USB", DeviceIssue(Case::usbDebuggingNotAllowed), usbPhone(),
         {"Not Allowed", "Allow USB Debugging on Galaxy",
          "Unlock Galaxy and tap Allow in \u201CAllow USB debugging?\u201D (tick Always allow from this computer). No "
          "prompt? Unplug the cable and plug it back in.",
          "lock.shield"}},
        {"phone offline on Wi-Fi", DeviceIssue(Case::androidOffline), wifiPhone(),
         {"Offline", "Galaxy Is Offline",
          "Check that Galaxy is on the same Wi-Fi as this computer, or connect it with a cable.",
          "cable.connector.slash"}},
        {"phone offline on USB", DeviceIssue(Case::androidOffline), usbPhone(),
         {"Offline", "Galaxy Is Offline", "Unplug Galaxy and plug it back in, or restart it.",
          "cable.connector.slash"}},
        {"Android tools", DeviceIssue(Case::androidToolsMissing), usbPhone(),
         {"Needs Android Tools", "Install Android's Platform Tools",
          "Tolvane talks to Android phones through adb, part of Google's Android SDK Platform Tools (about 15 MB). "
          "Tolvane downloads them for you.",
          "arrow.down.app"}},
        {"watch not nearby", DeviceIssue(Case::watchNotNearby), appleWatch(),
         {"Not Nearby", "Ana's Watch Isn't Nearby",
          "Ana's Watch must be nearby to connect with this computer: awake, unlocked and on the same Wi-Fi. On its "
          "charger it keeps its Wi-Fi on.",
          "applewatch.slash"}},
        {"TV not paired", DeviceIssue(Case::tvNotPaired), appleTV(),
         {"Not Paired", "Pair Living Room With This Computer",
          "On the Apple TV, open Settings \u203A Remotes and Devices \u203A Remote App and Devices and leave that "
          "screen open. Then click Pair and enter the code the TV shows.",
          "appletv"}},
        {"network device not paired", DeviceIssue(Case::networkDeviceNotPaired), networkDevice(),
         {"Not Paired", "This Device Isn't Paired With This Computer",
          "An Apple TV? On it, open Settings \u203A Remotes and Devices \u203A Remote App and Devices and leave that "
          "screen open, then click Pair Apple TV. An iPhone or iPad pairs over its cable.",
          "appletv"}},
        {"TV not reachable", DeviceIssue(Case::tvNotReachable), appleTV(),
         {"Not Reachable", "Living Room Isn't Reachable",
          "Wake Living Room with its remote and check that it's on the same network as this computer (Wi-Fi or "
          "Ethernet). Tolvane connects on its own.",
          "wifi.slash"}},
    };
    for (const auto& row : rows) {
        // Rows share one EXPECT site inside expectTexts, so without this trace a failure wouldn't
        // say which row it came from.
        SCOPED_TRACE(row.what);
        expectTexts(row.issue, row.device, row.expected);
    }
}

TEST_F(DeviceIssueTexts, HintsPassedOnAsTheyCome) {
    // A message of the catch-all case is the hint on every kind of device.
    const auto message = DeviceIssue::unknown("lockdown said: 100% busy (%@)");
    // The message holds a bare percent sign and a "%@", so it would come out changed if it were
    // used as a format. It also replaces the advice for the kind of device, which the rows for
    // unknown issues above pin.
    for (const auto& device : {usbIPhone(), appleTV(), appleWatch(), usbPhone(), emulatorRecord()})
        EXPECT_EQ(message.hint(device).english, "lockdown said: 100% busy (%@)");

    // The USB-debugging steps use the menu names of the phone's maker:
    // manufacturer before brand before USB vendor, in lower case.
    auto pixel = phone({usbLink(PhoneState::usbDebuggingOff)});
    // With both names present the manufacturer must win: "Google" is chosen over "samsung" and
    // looked up as "google".
    pixel.manufacturer = "Google";  // brand stays "samsung"
    auto byVendor = phone({usbLink(PhoneState::usbDebuggingOff)});
    // Clearing the brand uncovers the next source. As the vendor is in capitals, this phone also
    // shows the change to lower case: "XIAOMI" is looked up as "xiaomi".
    byVendor.brand.reset();
    byVendor.usbVendor = "XIAOMI";
    // Copied after the brand was cleared, so taking the vendor away as well leaves no maker at
    // all, and the steps for an unknown maker are expected.
    auto anonymous = byVendor;
    anonymous.usbVendor.reset();
    const DeviceIssue debuggingOff(Case::usbDebuggingOff);
    // The hints are compared with what AndroidSetup returns and not with literal text. Rewording
    // the steps there leaves this test passing; choosing the wrong maker breaks it.
    EXPECT_EQ(debuggingOff.hint(DeviceRecord(pixel)).english, AndroidSetup::usbDebuggingSteps("google"));
    EXPECT_EQ(debuggingOff.hint(usbPhone()).english, AndroidSetup::usbDebuggingSteps("samsung"));
    EXPECT_EQ(debuggingOff.hint(DeviceRecord(byVendor)).english, AndroidSetup::usbDebuggingSteps("xiaomi"));
    EXPECT_EQ(debuggingOff.hint(DeviceRecord(anonymous)).english, AndroidSetup::usbDebuggingSteps(std::nullopt));
    // Keeps the comparisons above meaningful: if Google's steps equalled the general ones, a
    // lookup that ignored the maker could still pass the first of them.
    EXPECT_NE(AndroidSetup::usbDebuggingSteps("google"), AndroidSetup::usbDebuggingSteps(std::nullopt));

    // These two hints come from AndroidSetup without a maker, so one phone is enough to check
    // them.
    EXPECT_EQ(DeviceIssue(Case::androidUSBDataOff).hint(usbPhone()).english, AndroidSetup::usbModeSteps());
    EXPECT_EQ(DeviceIssue(Case::androidInputBlocked).hint(usbPhone()).english, AndroidSetup::inputBlockedSteps());
    EXPECT_EQ(DeviceIssue(Case::androidUSBDataOff).symbolName(), "powerplug");
    EXPECT_EQ(DeviceIssue(Case::androidInputBlocked).symbolName(), "hand.raised.fill");
    EXPECT_EQ(DeviceIssue(Case::watchNotPaired).symbolName(), "applewatch.radiowaves.left.and.right");
}

// What it takes to pair again differs by device, and so must the warning: an Apple TV needs the
// code it shows, a watch goes through Xcode's Device Hub, an iPhone needs a tap on Trust.
TEST_F(DeviceIssueTexts, UnpairWarningDependsOnHowTheDeviceIsReached) {
    EXPECT_EQ(appleTV().unpairMessage().english,
              "Living Room will stop trusting this computer, so Tolvane and Xcode can't use it. To use it again, pair it "
              "with the code it shows (+ \u203A Pair Apple TV\u2026).");
    EXPECT_EQ(appleWatch().unpairMessage().english,
              "Ana's Watch will stop trusting this computer, so Tolvane and Xcode can't use it. To use it again, pair it in "
              "Xcode's Device Hub.");
    // This iPhone and the one below have the same name and model and differ in their USB and
    // network ids, so the change in wording can come only from how they are reached. On a cable
    // the phone can be trusted again where it is; on Wi-Fi it leaves the list and must be plugged
    // in first.
    EXPECT_EQ(usbIPhone().unpairMessage().english,
              "Ana's iPhone will stop trusting this computer, so Tolvane and the file manager can't use it until "
              "you tap Trust on it again.");
    EXPECT_EQ(wifiIPhone().unpairMessage().english,
              "Ana's iPhone will stop trusting this computer and leave the list. To use it again, plug it into this computer "
              "and tap Trust on it.");
}

TEST_F(DeviceIssueTexts, TheAppGetsTheUsersLanguageAndAgentsEnglish) {
    // The key is the whole English text with its "%@" still in place, not the text after the name
    // is inserted. A key that differs from the app's text by one character finds no translation,
    // and the app would show English.
    Localization::addTranslations("de", std::string(Localization::defaultTable),
                                  {{"%@ Is Locked", "%@ ist gesperrt"},
                                   {"Locked", "Gesperrt"},
                                   {"Unlock %@. Tolvane continues on its own.", "Entsperre %@. Tolvane macht "
                                                                                "selbst weiter."},
                                   {"%@ will stop trusting this computer and leave the list. To use it again, plug it "
                                    "into this computer and tap Trust on it.",
                                    "%@ vertraut diesem Mac nicht mehr."}});
    Localization::setLanguageForTesting("de");
    // A name that looks like a placeholder is inserted as it stands.
    const auto device = named(usbIPhone(), "100%@ Lab");
    // The locked issue fits this test because its label has no placeholder while its title and
    // hint have one each, which covers translation with and without a name inserted.
    const DeviceIssue locked(Case::locked);

    // AgentText takes the English text first and the localized one second. Comparing both at once
    // shows that translating one leaves the other alone.
    EXPECT_EQ(locked.label(device), AgentText("Locked", "Gesperrt"));
    // The name "100%@ Lab" goes into "%@ Is Locked" and "%@ ist gesperrt" once. A second round of
    // replacement would find the "%@" inside the name and spoil both texts.
    EXPECT_EQ(locked.title(device), AgentText("100%@ Lab Is Locked", "100%@ Lab ist gesperrt"));
    EXPECT_EQ(locked.hint(device),
              AgentText("Unlock 100%@ Lab. Tolvane continues on its own.", "Entsperre 100%@ Lab. Tolvane macht selbst "
                                                                           "weiter."));
    // The table translates only the warning for a phone on Wi-Fi; the cabled one has a different
    // English text and so a different key.
    auto wifi = wifiIPhone();
    wifi.name = "Lab";
    EXPECT_EQ(wifi.unpairMessage().localized, "Lab vertraut diesem Mac nicht mehr.");
    // The first 30 characters are enough to show that this half stays English. The full wording is
    // pinned in the unpair test above.
    EXPECT_EQ(wifi.unpairMessage().english.substr(0, 30), "Lab will stop trusting this co");
}
