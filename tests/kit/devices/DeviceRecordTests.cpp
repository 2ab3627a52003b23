/*
 * Checks what a DeviceRecord derives from its parts: class, connection, readiness, the problem to
 * report, names and serials. A record describes a real Apple device, a simulator, an Android
 * emulator or an Android phone, and optional parts such as the probe, watch and TV status decide
 * which rules apply. Builders make a plain record, small helpers change one aspect of a copy, and
 * tables compare the predicates row by row. Several rows combine two conditions on purpose,
 * because the order in which the rules are tried is part of what is tested.
 */
#include <gtest/gtest.h>

#include <functional>

#include "devices/DeviceRecord.h"
#include "foundation/Hashing.h"
#include "kit/registry/RecordBuilders.h"

using namespace tolvane;
using namespace tolvane::testing;
using Case = DeviceIssue::Case;
using PhoneState = AndroidPhone::State;

namespace {

// The usual runtime for the simulator rows. It names iOS, so when a row with this runtime expects
// a watch or TV, the class must have come from the family or the model.
const std::string iOSRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";

// The flags are handed to WatchStatus by position, so their order here has to stay in step with
// that type. Reachability is stored twice, in the status and in coreDeviceWiFi, because the record
// counts as connected through the latter.
DeviceRecord watchRecord(bool paired, bool reachable, bool needsXcode, std::string os = "27.0") {
    DeviceRecord record("00008301-0A1B2C3D4E5F6071", "Wrist");
    record.productType = "Watch7,5";
    record.deviceClass = "Watch";
    record.osVersion = std::move(os);
    record.watch = WatchStatus{paired, reachable, needsXcode, {"Lab iPhone"}};
    record.coreDeviceWiFi = reachable;
    return record;
}

// As with the watch, reachable sets both the status and the CoreDevice flag. The identifier inside
// the status is a different one from the record's own udid.
DeviceRecord tvRecord(bool paired, bool reachable, std::string os = "27.0") {
    DeviceRecord record("00008110-000A1B2C3D4E5F60", "Living Room");
    record.productType = "AppleTV14,1";
    record.deviceClass = "AppleTV";
    record.osVersion = std::move(os);
    record.tv = TVStatus{paired, reachable, DeviceIdentifier("6E8B2C41-0D5A-4F7E-9B3C-12A4D5E6F708")};
    record.coreDeviceWiFi = reachable;
    return record;
}

// Takes the record by value, so the caller's original keeps its state and one base can serve many
// rows.
DeviceRecord with(DeviceRecord record, const std::function<void(DeviceRecord&)>& change) {
    change(record);
    return record;
}

}  // namespace

// A record with nothing but an identifier and a name has no issue, yet it is neither checked nor
// known: the absence of a problem is not proof of readiness. It may still be the default device
// although it is not connected.
TEST(DeviceRecord, BareRecordIsAReadyDisconnectedRealDevice) {
    DeviceRecord bare("00008110-001A2B3C4D5E601E", "Lab iPhone");
    EXPECT_EQ(bare.id(), "00008110-001A2B3C4D5E601E");
    // For the optional parts this tests presence, not content: a part that holds only default
    // values would count as present and fail here.
    EXPECT_FALSE(bare.usbDeviceID || bare.networkDeviceID || bare.coreDeviceWiFi || bare.probe);
    EXPECT_FALSE(bare.simulator || bare.emulator || bare.androidPhone || bare.watch || bare.tv);
    EXPECT_FALSE(bare.isConnected());
    EXPECT_FALSE(bare.isVirtual());
    EXPECT_FALSE(bare.isCableless());
    EXPECT_TRUE(bare.canBeDefault());
    EXPECT_FALSE(bare.issue(false).has_value());
    EXPECT_FALSE(bare.isChecked());
    EXPECT_FALSE(bare.isKnown());
    // Zero stands for a version that is missing or cannot be read, not for a real major version.
    EXPECT_EQ(bare.osMajor(), 0);
    EXPECT_FALSE(bare.muxDeviceID().has_value());

    // The same record named by an address with a port is a network device nobody paired.
    DeviceRecord address("192.168.1.40:62078", "Lab iPhone");
    EXPECT_TRUE(address.isUnpairedNetworkDevice());
    EXPECT_EQ(address.issue(false), DeviceIssue(Case::networkDeviceNotPaired));
    EXPECT_TRUE(address.isChecked());
    EXPECT_TRUE(address.isKnown());
    address.usbDeviceID = 7;  // once on a cable it is an ordinary device again
    EXPECT_FALSE(address.isUnpairedNetworkDevice());
    // The samples cover dots, colons and an at sign. "lab@local" has neither dot nor colon, so the
    // at sign alone must be enough. The device identifier below holds only letters, digits and a
    // hyphen and must not match.
    for (const char* text : {"192.168.1.20", "fe80::1", "lab@local", "lab.local"}) EXPECT_TRUE(DeviceRecord::isNetworkAddress(text));
    EXPECT_FALSE(DeviceRecord::isNetworkAddress("00008110-001A2B3C4D5E601E"));
}

// The sources are tried in order: an iPad model identifier, then the family, then the runtime, and
// iPhone when none of them decides. The family "iPhone" with the model "iPad99,1" therefore gives
// iPad. In the runtime, the platform name must be followed by a hyphen, so a runtime that ends in
// "watchOS" gives iPhone.
TEST(DeviceRecord, SimulatorClassFollowsItsPlatform) {
    struct Row {
        std::optional<std::string> family;
        std::optional<std::string> model;
        std::string runtime;
        std::string deviceClass;
    };
    const Row rows[] = {
        {"iPhone", "iPhone17,1", iOSRuntime, "iPhone"},
        {"iPad", "iPad16,3", iOSRuntime, "iPad"},
        {std::nullopt, "iPad16,3", iOSRuntime, "iPad"},
        {"iPhone", "iPad99,1", iOSRuntime, "iPad"},  // the model identifier says iPad
        {"Apple Watch", "Watch7,5", iOSRuntime, "Watch"},
        {"Apple TV", "AppleTV14,1", iOSRuntime, "AppleTV"},
        {"Apple Vision", "RealityDevice14,1", iOSRuntime, "RealityDevice"},
        {std::nullopt, std::nullopt, "com.apple.CoreSimulator.SimRuntime.watchOS-27-0", "Watch"},
        {std::nullopt, std::nullopt, "com.apple.CoreSimulator.SimRuntime.tvOS-27-0", "AppleTV"},
        {std::nullopt, std::nullopt, "com.apple.CoreSimulator.SimRuntime.xrOS-27-0", "RealityDevice"},
        {std::nullopt, std::nullopt, "com.apple.CoreSimulator.SimRuntime.visionOS-27-0.", "RealityDevice"},
        {"Apple Watch", std::nullopt, "com.apple.CoreSimulator.SimRuntime.tvOS-27-0", "Watch"},  // family first
        // A family that names no platform is not second-guessed by the runtime.
        {"Apple Toaster", std::nullopt, "com.apple.CoreSimulator.SimRuntime.watchOS-27-0", "iPhone"},
        {std::nullopt, std::nullopt, "com.apple.CoreSimulator.SimRuntime.watchOS", "iPhone"},
        {std::nullopt, std::nullopt, "", "iPhone"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.family.value_or("-") + " " + row.model.value_or("-") + " " + row.runtime);
        auto info = simulatorInfo(row.family, row.model, row.runtime);
        DeviceRecord record(info);
        EXPECT_EQ(record.deviceClass, row.deviceClass);
        EXPECT_EQ(record.udid.text(), info.udid.text());
        EXPECT_EQ(record.name, info.name);
        // The model is passed on untouched: a row without a model expects no product type, even
        // where the family or runtime settled the class.
        EXPECT_EQ(record.productType, row.model);
        // The version is 27.0 for the row whose runtime ends in "watchOS" too, so it comes from
        // the simulator's own data and is not parsed out of the runtime identifier.
        EXPECT_EQ(record.osVersion, "27.0");
        EXPECT_EQ(record.simulator, info);
        EXPECT_TRUE(record.isSimulator());
    }
}

// Watch beats TV, and TV beats tablet. Tablets are recognised by name or screen size on emulators,
// and by build flag or screen size on phones.
TEST(DeviceRecord, EmulatorAndPhoneClasses) {
    // The capital letters keep the name test from matching, so the screen size alone must make
    // this a tablet. The same name without a size appears below as a phone.
    auto tabletBySize = emulator("Pixel_Tablet");
    tabletBySize.screenWidth = 2560;
    tabletBySize.screenHeight = 1600;
    tabletBySize.density = 320;  // 800 density-independent pixels
    // Both platform flags are set here to show that Wear OS is asked first.
    auto wearTV = emulator("wearos_large_round");
    wearTV.isWearOS = true;
    wearTV.isAndroidTV = true;
    // This name would make a tablet by itself, so the row proves that the TV flag overrides the
    // name.
    auto tv = emulator("pixel_tablet");
    tv.isAndroidTV = true;
    struct EmuRow {
        AndroidEmulator emu;
        std::string deviceClass;
        bool tablet;
    };
    const EmuRow emuRows[] = {
        {emulator("pixel_9"), "Android phone", false},
        {emulator("pixel_tablet"), "Android tablet", true},
        {emulator("Pixel_Tablet"), "Android phone", false},  // the name test is case-sensitive
        {tabletBySize, "Android tablet", true},
        {wearTV, "Wear OS watch", false},
        {tv, "Android TV", false},  // a TV image is never a tablet
    };
    for (const auto& row : emuRows) {
        SCOPED_TRACE(row.emu.deviceName.value_or("-"));
        DeviceRecord record(row.emu);
        EXPECT_EQ(record.deviceClass, row.deviceClass);
        EXPECT_EQ(record.isTablet(), row.tablet);
        // The identifier is the same in all rows although the device names differ, so it must not
        // be derived from deviceName. That name becomes the product type instead.
        EXPECT_EQ(record.udid.text(), "Pixel_9_API_35");
        EXPECT_EQ(record.name, "Pixel 9 API 35");
        EXPECT_EQ(record.productType, row.emu.deviceName);
    }

    auto base = phone({usbLink(PhoneState::online)});
    // Works on a copy of the base phone, so flags set for one row do not reach the next. With all
    // flags set the phone is a watch; with tablet and TV set it is a TV.
    auto flags = [&](bool tablet, bool tvBuild, bool watch) {
        auto p = base;
        p.tabletBuild = tablet;
        p.tvBuild = tvBuild;
        p.watchBuild = watch;
        return p;
    };
    // The shorter side is converted to density-independent pixels as side * 160 / density. 1600 at
    // 320 gives 800, a tablet; 1080 at 420 gives about 411, a phone. A density of zero or below
    // gives no usable size, so the same large display then counts as a phone.
    auto display = [&](double w, double h, std::int64_t density) {
        auto p = base;
        p.display = AndroidDisplay{{w, h}, density};
        return p;
    };
    struct PhoneRow {
        AndroidPhone phone;
        std::string deviceClass;
        bool tablet;
    };
    const PhoneRow phoneRows[] = {
        {base, "Android phone", false},
        {flags(true, false, false), "Android tablet", true},
        {flags(true, true, false), "Android TV", false},
        {flags(true, true, true), "Wear OS watch", false},
        {display(1600, 2560, 320), "Android tablet", true},
        {display(1080, 2400, 420), "Android phone", false},
        {display(1600, 2560, 0), "Android phone", false},
        {display(1600, 2560, -320), "Android phone", false},
    };
    for (std::size_t i = 0; i < std::size(phoneRows); ++i) {
        // The rows have no label of their own, so the index identifies a failing one.
        SCOPED_TRACE(i);
        DeviceRecord record(phoneRows[i].phone);
        EXPECT_EQ(record.deviceClass, phoneRows[i].deviceClass);
        EXPECT_EQ(record.isTablet(), phoneRows[i].tablet);
        EXPECT_EQ(record.udid.text(), "R5CT1234ABC");
        EXPECT_EQ(record.productType, "SM-S938B");
        EXPECT_EQ(record.osVersion, "15");
    }

    // The user's name for the phone, else its model's name.
    auto named = base;
    EXPECT_EQ(DeviceRecord(named).name, "Galaxy S25 Ultra");
    // A device name that is set but has no text must not hide the model's name.
    named.deviceName = "";
    EXPECT_EQ(DeviceRecord(named).name, "Galaxy S25 Ultra");
    named.deviceName = "Kim's Galaxy";
    EXPECT_EQ(DeviceRecord(named).name, "Kim's Galaxy");
}

// A kind is recognised by class, by product type prefix or by an attached status part. Class and
// prefix are compared with exact case, so "ipad" or "watch7,5" matches nothing.
TEST(DeviceRecord, KindPredicates) {
    struct Row {
        const char* what;
        DeviceRecord record;
        // These are filled by position in the rows, so a new column must be added at the same
        // place in each of them.
        bool watch, tv, vision, iPad, androidTV, cableless, usb;
    };
    // The Wi-Fi link keeps this phone off USB, so the row tests the TV flag without a cable.
    auto androidTVPhone = phone({wifiLink(PhoneState::online)});
    androidTVPhone.tvBuild = true;
    auto tvEmu = emulator("tv_1080p");
    tvEmu.isAndroidTV = true;
    const Row rows[] = {
        {"iPhone on USB", realDevice("iPhone17,1", "iPhone"), false, false, false, false, false, false, true},
        {"iPhone on the network", realDevice("iPhone17,1", "iPhone", "27.0", std::nullopt), false, false, false,
         false, false, false, false},
        {"watch by class", realDevice("X", "Watch"), true, false, false, false, false, false, true},
        {"watch by type", realDevice("Watch7,5", "?"), true, false, false, false, false, false, true},
        {"watch by part", watchRecord(true, true, false), true, false, false, false, false, true, false},
        {"TV by part", tvRecord(true, true), false, true, false, false, false, true, false},
        {"TV by type", realDevice("AppleTV14,1", "?"), false, true, false, false, false, false, true},
        {"vision", realDevice("RealityDevice14,1", "?"), false, false, true, false, false, false, true},
        {"iPad by class", realDevice("X", "iPad"), false, false, false, true, false, false, true},
        {"class is exact", realDevice("x", "ipad"), false, false, false, false, false, false, true},
        {"prefix is case-sensitive", realDevice("watch7,5", "appletv"), false, false, false, false, false, false,
         true},
        {"Android TV phone", DeviceRecord(androidTVPhone), false, false, false, false, true, false, false},
        {"Android TV emulator", DeviceRecord(tvEmu), false, false, false, false, true, false, false},
        {"phone on USB", DeviceRecord(phone({usbLink(PhoneState::online), wifiLink(PhoneState::online)})), false,
         false, false, false, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto& r = row.record;
        EXPECT_EQ(r.isWatch(), row.watch);
        EXPECT_EQ(r.isTV(), row.tv);
        EXPECT_EQ(r.isVision(), row.vision);
        EXPECT_EQ(r.isIPad(), row.iPad);
        EXPECT_EQ(r.isAndroidTV(), row.androidTV);
        // isTV means Apple TV alone and isAndroidTV the Android kind; isTelevision has to cover
        // both.
        EXPECT_EQ(r.isTelevision(), row.tv || row.androidTV);
        // Cableless follows the status part, not the class: a record of class Watch without a
        // WatchStatus, attached by USB, is a watch but not cableless.
        EXPECT_EQ(r.isCableless(), row.cableless);
        EXPECT_EQ(r.isUSB(), row.usb);
        // Rotation is the default. Watches, both kinds of TV and headsets are the exceptions, so a
        // record of unrecognised class still rotates.
        EXPECT_EQ(r.rotates(), !(row.watch || row.tv || row.androidTV || row.vision));
    }
}

// Keeps five questions apart that are easy to confuse. Running concerns simulators and emulators
// alone, so an online phone is connected but not running. Checked means that the readiness answer
// is settled; known also asks for what is needed to describe the device, such as its version. An
// online phone whose version is unread is therefore checked but not known.
TEST(DeviceRecord, ConnectionAndReadinessStates) {
    using S = SimulatorState;
    using E = AndroidEmulator::State;
    struct Row {
        const char* what;
        DeviceRecord record;
        bool connected, running, checked, known, canBeDefault;
    };
    // A real Apple device normally needs a probe to count as checked. Some rows are settled
    // without one: version 26.4.1 or 28.0 already decides the answer, and so does a watch or TV
    // that is out of reach. A reachable watch without a probe stays unchecked.
    const Row rows[] = {
        {"booted simulator", DeviceRecord(simulatorInfo("iPhone", "iPhone17,1", iOSRuntime, S::booted)), true, true,
         true, true, true},
        {"booting simulator", DeviceRecord(simulatorInfo("iPhone", "iPhone17,1", iOSRuntime, S::booting)), false,
         true, true, true, false},
        {"shut-down simulator", DeviceRecord(simulatorInfo("iPhone", "iPhone17,1", iOSRuntime, S::shutdown)), false,
         false, true, true, false},
        {"booted emulator", DeviceRecord(emulator()), true, true, true, true, true},
        {"booted emulator adb doesn't list", DeviceRecord(emulator("pixel_9", E::booted, std::nullopt)), false,
         true, true, true, false},
        {"booting emulator", DeviceRecord(emulator("pixel_9", E::booting)), false, true, true, true, false},
        {"shut-down emulator", DeviceRecord(emulator("pixel_9", E::shutdown, std::nullopt)), false, false, true,
         true, false},
        {"online phone", DeviceRecord(phone({usbLink(PhoneState::online)})), true, false, true, true, true},
        {"online phone, version unread", with(DeviceRecord(phone({usbLink(PhoneState::online)})),
                                              [](DeviceRecord& r) { r.osVersion.reset(); }),
         true, false, true, false, true},
        {"connecting phone", DeviceRecord(phone({wifiLink(PhoneState::connecting)})), true, false, true, false,
         false},
        {"unauthorized phone", DeviceRecord(phone({usbLink(PhoneState::unauthorized)})), true, false, true, true,
         false},
        {"phone without links", DeviceRecord(phone({})), false, false, true, true, false},
        {"iPhone on USB, not probed", realDevice("iPhone17,1", "iPhone"), true, false, false, false, true},
        {"iPhone on USB, probed", with(realDevice("iPhone17,1", "iPhone"), [](DeviceRecord& r) { r.probe = probe(); }),
         true, false, true, true, true},
        {"iPhone with an old OS, not probed", realDevice("iPhone17,1", "iPhone", "26.4.1"), true, false, true, true,
         true},
        {"iPhone with a newer OS, not probed", realDevice("iPhone17,1", "iPhone", "28.0"), true, false, true, true,
         true},
        {"iPhone without version, probed",
         with(realDevice("iPhone17,1", "iPhone", std::nullopt), [](DeviceRecord& r) { r.probe = probe(); }), true,
         false, true, false, true},
        {"iPhone on the network", realDevice("iPhone17,1", "iPhone", "27.0", std::nullopt), false, false, false,
         false, true},
        {"iPhone over CoreDevice only", with(realDevice("iPhone17,1", "iPhone", "27.0", std::nullopt),
                                             [](DeviceRecord& r) { r.coreDeviceWiFi = true; }),
         true, false, false, false, true},
        {"reachable watch", watchRecord(true, true, false), true, false, false, false, true},
        {"watch out of reach", watchRecord(true, false, false), false, false, true, true, false},
        {"reachable TV", tvRecord(true, true), true, false, false, false, true},
        {"TV out of reach", tvRecord(true, false), false, false, true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.record.isConnected(), row.connected);
        EXPECT_EQ(row.record.isRunning(), row.running);
        EXPECT_EQ(row.record.isChecked(), row.checked);
        EXPECT_EQ(row.record.isKnown(), row.known);
        // Being the default is stricter for virtual and Android devices: a simulator must be
        // booted, an emulator must also be listed by adb, and a phone must be online. An iPhone
        // qualifies even when it is disconnected or has an old version.
        EXPECT_EQ(row.record.canBeDefault(), row.canBeDefault);
    }
    // CoreDevice-only means that neither a USB nor a network device ID is known. The IDs are added
    // one after the other to the same record, so the steps build on each other.
    auto coreOnly = with(realDevice("iPhone17,1", "iPhone", "27.0", std::nullopt),
                         [](DeviceRecord& r) { r.coreDeviceWiFi = true; });
    EXPECT_TRUE(coreOnly.isCoreDeviceOnly());
    coreOnly.networkDeviceID = 12;
    EXPECT_FALSE(coreOnly.isCoreDeviceOnly());
    // With just the network ID present, 12 is used. Once the USB ID is set, 4 replaces it although
    // 12 is still stored, so the cable takes precedence.
    EXPECT_EQ(coreOnly.muxDeviceID(), 12);
    coreOnly.usbDeviceID = 4;
    EXPECT_EQ(coreOnly.muxDeviceID(), 4);
}

// One problem is reported at a time, and the rows fix which one wins. An unpaired network device
// comes first, then a version that is too old. After that come the missing disk image, pairing,
// reachability and the probe's findings. A version that is too new comes last and disappears when
// newer versions are allowed, which is why a locked iPhone on 28.0 reports locked in both columns.
TEST(DeviceRecord, ReadinessProblemSteps) {
    auto lockedProbe = probe();
    lockedProbe.locked = true;
    auto untrusted = probe();
    untrusted.trusted = false;
    // The explanation stored on the emulator must come back inside the issue word for word, so the
    // expected values repeat this text.
    auto notInADB = emulator();
    notInADB.notInADB = "adb lists no emulator on its console port";
    auto tooOld = DeviceIssue::osTooOld("26.4.1");
    auto tooNew = DeviceIssue::osTooNew("28.0");

    // Two expectations per record make a change in the newer-version rule visible: the columns
    // differ just where tooNew is the remaining problem.
    struct Row {
        const char* what;
        DeviceRecord record;
        std::optional<DeviceIssue> strict;    // newer OS versions not allowed
        std::optional<DeviceIssue> allowing;  // newer OS versions allowed
    };
    // The Apple version limits do not apply to Android: an emulator on "3" is ready, and a phone
    // on "9" reports its USB debugging state. A version such as "beta", which has no major number,
    // is not taken for an old one, so the trust problem shows.
    const Row rows[] = {
        {"ready iPhone", with(realDevice("iPhone17,1", "iPhone"), [](DeviceRecord& r) { r.probe = probe(); }),
         std::nullopt, std::nullopt},
        {"locked iPhone",
         with(realDevice("iPhone17,1", "iPhone"), [&](DeviceRecord& r) { r.probe = lockedProbe; }),
         Case::locked, Case::locked},
        {"old iPhone", realDevice("iPhone17,1", "iPhone", "26.4.1"), tooOld, tooOld},
        {"old locked iPhone",
         with(realDevice("iPhone17,1", "iPhone", "26.4.1"), [&](DeviceRecord& r) { r.probe = lockedProbe; }),
         tooOld, tooOld},
        {"new iPhone, not probed", realDevice("iPhone17,1", "iPhone", "28.0"), tooNew, std::nullopt},
        {"new iPhone, ready",
         with(realDevice("iPhone17,1", "iPhone", "28.0"), [](DeviceRecord& r) { r.probe = probe(); }), tooNew,
         std::nullopt},
        {"new locked iPhone",
         with(realDevice("iPhone17,1", "iPhone", "28.0"), [&](DeviceRecord& r) { r.probe = lockedProbe; }),
         Case::locked, Case::locked},
        {"untrusted iPhone, unreadable OS",
         with(realDevice("iPhone17,1", "iPhone", "beta"), [&](DeviceRecord& r) { r.probe = untrusted; }),
         Case::notTrusted, Case::notTrusted},
        {"watch needing Xcode", watchRecord(false, false, true), Case::noDeveloperDiskImage,
         Case::noDeveloperDiskImage},
        {"old watch needing Xcode", watchRecord(false, false, true, "11.0"), DeviceIssue::osTooOld("11.0"),
         DeviceIssue::osTooOld("11.0")},
        {"unpaired watch", watchRecord(false, true, false), Case::watchNotPaired, Case::watchNotPaired},
        {"watch out of reach", watchRecord(true, false, false), Case::watchNotNearby, Case::watchNotNearby},
        {"new watch", watchRecord(true, true, false, "28.0"), tooNew, std::nullopt},
        {"new locked watch",
         with(watchRecord(true, true, false, "28.0"), [&](DeviceRecord& r) { r.probe = lockedProbe; }),
         Case::locked, Case::locked},
        {"new unpaired watch", watchRecord(false, true, false, "28.0"), Case::watchNotPaired,
         Case::watchNotPaired},
        {"unpaired TV", tvRecord(false, false), Case::tvNotPaired, Case::tvNotPaired},
        {"TV out of reach", tvRecord(true, false), Case::tvNotReachable, Case::tvNotReachable},
        {"old TV", tvRecord(false, false, "18.0"), DeviceIssue::osTooOld("18.0"),
         DeviceIssue::osTooOld("18.0")},
        {"ready TV", tvRecord(true, true), std::nullopt, std::nullopt},
        {"TV named by its address",
         with(tvRecord(true, true), [](DeviceRecord& r) { r.udid = DeviceIdentifier("10.0.0.8"); }),
         std::nullopt, std::nullopt},  // never on a cable, so never an unpaired network device
        {"unpaired network device, old OS",
         with(realDevice("iPhone17,1", "iPhone", "20.0", std::nullopt),
              [](DeviceRecord& r) { r.udid = DeviceIdentifier("10.0.0.9"); }),
         Case::networkDeviceNotPaired, Case::networkDeviceNotPaired},
        {"emulator adb doesn't list", DeviceRecord(notInADB),
         DeviceIssue::emulatorNotInADB("adb lists no emulator on its console port"),
         DeviceIssue::emulatorNotInADB("adb lists no emulator on its console port")},
        {"emulator with an odd version",
         with(DeviceRecord(emulator()), [](DeviceRecord& r) { r.osVersion = "3"; }), std::nullopt,
         std::nullopt},
        {"phone, old Android",
         with(DeviceRecord(phone({usbLink(PhoneState::unauthorized)})),
              [](DeviceRecord& r) { r.osVersion = "9"; }),
         Case::usbDebuggingNotAllowed, Case::usbDebuggingNotAllowed},
        {"online phone", DeviceRecord(phone({usbLink(PhoneState::online)})), std::nullopt, std::nullopt},
        {"simulator with a newer OS",
         with(DeviceRecord(simulatorInfo("iPhone", "iPhone17,1")),
              [](DeviceRecord& r) { r.osVersion = "28.0"; }),
         tooNew, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.record.issue(false), row.strict);
        EXPECT_EQ(row.record.issue(true), row.allowing);
        // The flag follows the reported issue, not the bare version number. The unpaired network
        // device on 20.0 reports its pairing problem first, so this must be false for it. The case
        // alone is compared, whatever version text the issue carries.
        EXPECT_EQ(row.record.hasTooOldOS(), row.strict && row.strict->is(Case::osTooOld));
    }
}

// A probe that says "on" gives on for every transport. A probe that says "off" leads to an attempt
// to turn the setting on if there is a cable and the transport is not limited to USB; after a
// failed attempt the user is sent to Finder. In the remaining "off" cases the state is plain off,
// and without an answer there is no state.
TEST(DeviceRecord, WiFiConnectionsState) {
    using W = WiFiConnections;
    using T = NativeTransport;
    // The argument fills the probe's Wi-Fi answer, here an explicit "off". Calling probe() without
    // it leaves the answer unset, which a later row relies on.
    auto usbIPhone = with(realDevice("iPhone17,1", "iPhone"), [](DeviceRecord& r) { r.probe = probe(false); });
    // A recorded error marks the earlier attempt as failed. It matters only while another attempt
    // would be allowed, so with the USB-only transport the state is off and the error is not
    // shown.
    auto failed = with(usbIPhone, [](DeviceRecord& r) { r.wifiConnectionsError = "lockdown refused"; });
    // The same device moved from the cable to the network. Without a cable the setting cannot be
    // turned on from here, so the state remains off.
    auto networkOnly = with(usbIPhone, [](DeviceRecord& r) {
        r.usbDeviceID.reset();
        r.networkDeviceID = 9;
    });
    // An Android phone with a USB link follows the same path as a cabled iPhone: the rule asks for
    // a cable and an answer, not for an Apple device.
    auto phoneOnUSB = with(DeviceRecord(phone({usbLink(PhoneState::online)})),
                           [](DeviceRecord& r) { r.probe = probe(false); });
    // The simulator carries a probe that would otherwise give a state, which proves that
    // simulators are excluded before the probe is read.
    auto simulatorWithProbe = with(DeviceRecord(simulatorInfo("iPhone", "iPhone17,1")),
                                   [](DeviceRecord& r) { r.probe = probe(false); });
    struct Row {
        const char* what;
        DeviceRecord record;
        T transport;
        std::optional<W> expected;
    };
    const Row rows[] = {
        {"cabled, off", usbIPhone, T::automatic, W::turningOn},
        {"cabled, off, Wi-Fi transport", usbIPhone, T::wifi, W::turningOn},
        {"cabled, off, attempt failed", failed, T::automatic, W::needsFinder},
        {"cabled, off, USB only", usbIPhone, T::usb, W::off},
        {"failed, USB only", failed, T::usb, W::off},
        {"network only, off", networkOnly, T::automatic, W::off},
        {"on", with(usbIPhone, [](DeviceRecord& r) { r.probe = probe(true); }), T::usb, W::on},
        {"on, network only", with(networkOnly, [](DeviceRecord& r) { r.probe = probe(true); }), T::automatic, W::on},
        {"probe doesn't say", with(usbIPhone, [](DeviceRecord& r) { r.probe = probe(); }), T::automatic, std::nullopt},
        {"no probe", realDevice("iPhone17,1", "iPhone"), T::automatic, std::nullopt},
        {"simulator", simulatorWithProbe, T::automatic, std::nullopt},
        {"phone on USB", phoneOnUSB, T::automatic, W::turningOn},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.record.wifiConnections(row.transport), row.expected);
    }
}

// Covers the small getters that pick one source out of several. Where nothing fits they return an
// empty value, or zero for the major version, instead of a guess.
TEST(DeviceRecord, DerivedValues) {
    auto withOS = [](std::optional<std::string> os) { return realDevice("iPhone17,1", "iPhone", std::move(os)); };
    EXPECT_EQ(withOS("17.4.1").osMajor(), 17);
    // Empty parts before the first number are skipped, so the leading dots do not turn this into
    // zero.
    EXPECT_EQ(withOS("..18.2").osMajor(), 18);
    EXPECT_EQ(withOS("beta").osMajor(), 0);
    EXPECT_EQ(withOS("").osMajor(), 0);
    EXPECT_EQ(withOS(std::nullopt).osMajor(), 0);

    EXPECT_TRUE(realDevice("iPhone14,6", "iPhone").hasHomeButton());
    EXPECT_TRUE(realDevice("iPad12,2", "iPad").hasHomeButton());
    EXPECT_FALSE(realDevice("iPhone17,1", "iPhone").hasHomeButton());
    // The trailing space shows that the whole product type must match. A prefix test would wrongly
    // accept this text.
    EXPECT_FALSE(realDevice("iPhone14,6 ", "iPhone").hasHomeButton());
    EXPECT_FALSE(DeviceRecord("x", "y").hasHomeButton());

    // Serials: the emulator's own, else the phone's active link.
    EXPECT_EQ(DeviceRecord(emulator()).androidSerial(), "emulator-5554");
    // USB is preferred even though the Wi-Fi link is listed first, so the choice does not depend
    // on the order of the links.
    EXPECT_EQ(DeviceRecord(phone({wifiLink(PhoneState::online), usbLink(PhoneState::online, "USB9")})).androidSerial(),
              "USB9");
    // The USB link is chosen before its serial is looked at. As it has none, the result is empty
    // and does not fall back to the serial of the Wi-Fi link.
    EXPECT_EQ(DeviceRecord(phone({usbLink(PhoneState::online, std::nullopt), wifiLink(PhoneState::online)}))
                  .androidSerial(),
              std::nullopt);
    // A link that is not authorised offers no serial, although the phone itself counts as
    // connected.
    EXPECT_EQ(DeviceRecord(phone({usbLink(PhoneState::unauthorized)})).androidSerial(), std::nullopt);
    EXPECT_EQ(realDevice("iPhone17,1", "iPhone").androidSerial(), std::nullopt);

    // A fixed point in time, so that the results do not depend on when the test runs.
    auto when = Clock::WallTime(std::chrono::seconds(1'700'000'000));
    auto sim = simulatorInfo("iPhone", "iPhone17,1");
    sim.lastUsedAt = when;
    EXPECT_EQ(DeviceRecord(sim).lastUsedAt(), when);
    auto emu = emulator();
    // Five seconds later than the simulator's time, so a value taken from the wrong source would
    // be noticed.
    emu.lastUsedAt = when + std::chrono::seconds(5);
    EXPECT_EQ(DeviceRecord(emu).lastUsedAt(), when + std::chrono::seconds(5));
    EXPECT_EQ(realDevice("iPhone17,1", "iPhone").lastUsedAt(), std::nullopt);

    // Marketing names: the phone's own, else the catalogue's; real devices by product type.
    auto named = phone({usbLink(PhoneState::online)});
    // The name the phone reports for itself wins over the catalogue entry, which would give the
    // text without "(Titanium)".
    named.marketName = "Galaxy S25 Ultra (Titanium)";
    EXPECT_EQ(DeviceRecord(named).marketingName(), "Galaxy S25 Ultra (Titanium)");
    EXPECT_EQ(DeviceRecord(phone({usbLink(PhoneState::online)})).marketingName(), "Galaxy S25 Ultra");
    auto unknownPhone = phone({usbLink(PhoneState::online)});
    unknownPhone.model = "XT2343-1";
    // A model that the catalogue does not list gives no name at all; the raw model code is not
    // offered as one.
    EXPECT_EQ(DeviceRecord(unknownPhone).marketingName(), std::nullopt);
    EXPECT_EQ(realDevice("iPhone17,1", "iPhone").marketingName(), "iPhone 16 Pro");
    EXPECT_EQ(realDevice("AppleTV14,1", "AppleTV").marketingName(), "Apple TV 4K (3rd generation)");
    EXPECT_EQ(realDevice("RealityDevice17,1", "RealityDevice").marketingName(), "Apple Vision Pro");
    EXPECT_EQ(realDevice("iPhone99,9", "iPhone").marketingName(), std::nullopt);
    EXPECT_EQ(DeviceRecord(emulator("pixel_9")).marketingName(), "Pixel 9");

    // Wear OS shapes.
    using Shape = DeviceCatalog::WearOSShape;
    // For an emulator the shape comes from its round-screen flag, not from its device name: the
    // name still contains "round" when the flag is cleared below and the result turns square.
    auto roundEmu = emulator("wearos_large_round");
    roundEmu.isWearOS = true;
    roundEmu.hasRoundScreen = true;
    EXPECT_EQ(DeviceRecord(roundEmu).wearOS(), Shape::round);
    roundEmu.hasRoundScreen = false;
    EXPECT_EQ(DeviceRecord(roundEmu).wearOS(), Shape::square);
    auto watchPhone = phone({usbLink(PhoneState::online)});
    watchPhone.watchBuild = true;
    EXPECT_EQ(DeviceRecord(watchPhone).wearOS(), Shape::round);  // no display: round
    // Once a display is known its own flag decides. Equal sides of 450 by 450 do not make it
    // round, and since isRound is not set the answer changes from the round default to square.
    watchPhone.display = AndroidDisplay{{450, 450}, 320};
    EXPECT_EQ(DeviceRecord(watchPhone).wearOS(), Shape::square);
    watchPhone.display->isRound = true;
    EXPECT_EQ(DeviceRecord(watchPhone).wearOS(), Shape::round);
    // Without the Wear OS flag there is no shape, which also tells callers that this is no such
    // watch.
    EXPECT_EQ(DeviceRecord(emulator()).wearOS(), std::nullopt);
}

// Applies one change at a time to the same base. A field added to DeviceRecord needs an entry
// here, otherwise nothing would notice that equality or the hash leaves it out.
TEST(DeviceRecord, EveryFieldTakesPartInEqualityAndHashing) {
    const DeviceRecord base = realDevice("iPhone17,1", "iPhone");
    // Each value has to differ from what realDevice supplies. The parts given default contents,
    // such as DeviceProbe() or WatchStatus(), show that a part that is present but holds only
    // defaults is not equal to one that is absent.
    const std::function<void(DeviceRecord&)> changes[] = {
        [](DeviceRecord& r) { r.udid = DeviceIdentifier(r.udid.text() + "0"); },
        [](DeviceRecord& r) { r.name += " 2"; },
        [](DeviceRecord& r) { r.productType.reset(); },
        [](DeviceRecord& r) { r.osVersion = "27.0.1"; },
        [](DeviceRecord& r) { r.deviceClass = "iPad"; },
        [](DeviceRecord& r) { r.enclosureColor = "1"; },
        [](DeviceRecord& r) { r.usbDeviceID = 4; },
        [](DeviceRecord& r) { r.networkDeviceID = 3; },
        [](DeviceRecord& r) { r.coreDeviceWiFi = true; },
        [](DeviceRecord& r) { r.probe = DeviceProbe(); },
        [](DeviceRecord& r) { r.wifiConnectionsError = ""; },
        [](DeviceRecord& r) { r.simulator = simulatorInfo("iPhone", "iPhone17,1"); },
        [](DeviceRecord& r) { r.emulator = emulator(); },
        [](DeviceRecord& r) { r.androidPhone = phone({}); },
        [](DeviceRecord& r) { r.watch = WatchStatus(); },
        [](DeviceRecord& r) { r.tv = TVStatus(); },
    };
    std::hash<DeviceRecord> hash;
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        auto changed = with(base, changes[i]);
        EXPECT_NE(changed, base);
        // Unequal records may share a hash under the rules of std::hash. The stricter demand here
        // reveals a field that was forgotten in the hash function.
        EXPECT_NE(hash(changed), hash(base));
        // The change is applied again to a fresh copy, so equal hashes must come from equal
        // contents and not from the same object.
        EXPECT_EQ(hash(changed), hash(with(base, changes[i])));
    }
    // Two records that differ only inside their probe are different records.
    auto a = with(base, [](DeviceRecord& r) { r.probe = probe(); });
    auto b = with(base, [](DeviceRecord& r) {
        r.probe = probe();
        // The change sits two levels down, inside the optional probe, so comparing only whether a
        // probe exists would miss it.
        r.probe->lockdownError = "SessionInactive";
    });
    EXPECT_NE(a, b);
    EXPECT_EQ(a, with(base, [](DeviceRecord& r) { r.probe = probe(); }));
    // The identifier counts as told: an emulator whose AVD now reads in
    // other letters' case is shown otherwise, so its record has changed.
    EXPECT_NE(with(base, [](DeviceRecord& r) { r.udid = DeviceIdentifier("Pixel_7"); }),
              with(base, [](DeviceRecord& r) { r.udid = DeviceIdentifier("pixel_7"); }));
}

// Among Android devices the emulator can be shaken and a physical phone cannot. Among Apple
// devices it is the kind that decides, not whether the device is real or simulated.
TEST(DeviceRecord, OnlyEmulatorsAndAppleDevicesButWatchesTVsAndHeadsetsCanBeShaken) {
    // Being simulated is not enough: an iPhone simulator can be shaken, but this one is a watch
    // and must be refused.
    const DeviceRecord simulatedWatch(
        simulatorInfo("Apple Watch", "Watch7,5", "com.apple.CoreSimulator.SimRuntime.watchOS-27-0"));
    // The bare record has neither a product type nor a status part. It belongs here because a
    // device is refused for a recognised kind, not for missing details.
    const std::pair<const char*, DeviceRecord> shaken[] = {
        {"iPhone", realDevice("iPhone17,1", "iPhone")},
        {"iPad", realDevice("iPad16,3", "iPad")},
        {"no product type", DeviceRecord("UDID-BARE", "Bare")},
        {"iPhone simulator", DeviceRecord(simulatorInfo("iPhone", "iPhone17,1"))},
        {"emulator", DeviceRecord(emulator("pixel_8"))},
    };
    for (const auto& [what, record] : shaken) EXPECT_TRUE(record.canBeShaken()) << what;
    // The headset appears twice, once recognised by its class and once by its product type prefix,
    // since either one has to be enough to refuse it.
    const std::pair<const char*, DeviceRecord> kept[] = {
        {"Android phone", DeviceRecord(phone({usbLink(PhoneState::online)}))},
        {"watch", watchRecord(true, true, false)},
        {"TV", tvRecord(true, true)},
        {"watch simulator", simulatedWatch},
        {"headset by class", realDevice("X", "RealityDevice")},
        {"headset by type", realDevice("RealityDevice14,1", "?")},
    };
    for (const auto& [what, record] : kept) EXPECT_FALSE(record.canBeShaken()) << what;
}
