// What the add menus list, from the registry's values alone: the simulators
// to start and the device types by family, the line shown when neither is
// there, the text of a missing runtime, the emulators in name order with
// their second lines and enabling, the removed devices as they are now or
// as they were kept, and the new canvas's second line (tables).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "android/AndroidList.h"
#include "devices/DeviceRecord.h"
#include "registry/RemovedDevice.h"
#include "sidebar/AddMenuEntries.h"

namespace tolvane {
namespace {

using Entry = AddMenuEntries::Entry;

// Makes a device type from a short id, so "iPhone-17" becomes the full CoreSimulator identifier.
// The family stays optional because the missing-runtime table also needs a type that has none.
SimulatorDeviceType entriesType(std::string id, std::string name, std::optional<std::string> family) {
    SimulatorDeviceType type;
    type.identifier = "com.apple.CoreSimulator.SimDeviceType." + id;
    type.name = std::move(name);
    type.productFamily = std::move(family);
    return type;
}

// The platform is the one thing that varies: "watchOS" gives an identifier ending in watchOS-27-0
// and the name "watchOS 27.0". Cases that install different runtimes therefore differ in platform
// alone, not in version.
SimulatorRuntime entriesRuntime(const std::string& platform) {
    SimulatorRuntime runtime;
    runtime.identifier = "com.apple.CoreSimulator.SimRuntime." + platform + "-27-0";
    runtime.name = platform + " 27.0";
    runtime.version = "27.0";
    runtime.platform = platform;
    return runtime;
}

// The runtime identifier stays the iOS 27.0 one whatever family and version are passed. A second
// line such as "watchOS 27.1" for a watch must therefore come from the family and osVersion;
// reading it out of the identifier would give the wrong platform and version.
SimulatorInfo entriesSimulator(std::string udid, std::string name, std::optional<std::string> os,
                               std::string family = "iPhone") {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(std::move(udid));
    info.name = std::move(name);
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.productFamily = std::move(family);
    info.osVersion = std::move(os);
    return info;
}

// Device types in an order that mixes the families, with one of a family
// the menu doesn't offer.
std::vector<SimulatorDeviceType> mixedTypes() {
    // The iPad comes first and the two iPhones are apart, so the expected sections, iPhone before
    // iPad, can't come from copying this order. "Mac" appears in no expected section even with
    // four platforms installed. The family "Apple Vision" is expected under the longer header
    // "Apple Vision Pro".
    return {entriesType("iPad-Air", "iPad Air", "iPad"),
            entriesType("iPhone-17", "iPhone 17", "iPhone"),
            entriesType("Watch", "Apple Watch Series 11 (46mm)", "Apple Watch"),
            entriesType("Mac", "Mac", "Mac"),
            entriesType("iPhone-17-Pro", "iPhone 17 Pro", "iPhone"),
            entriesType("TV", "Apple TV 4K", "Apple TV"),
            entriesType("Vision", "Apple Vision Pro", "Apple Vision")};
}

std::vector<std::pair<std::string, std::vector<std::string>>> familiesOf(
    const AddMenuEntries::NewSimulator& content) {
    // Reduces the content to headers and type names in their original order, so one comparison
    // covers the grouping, the order of the sections and the order within each. Identifiers are
    // dropped and are not checked by this.
    std::vector<std::pair<std::string, std::vector<std::string>>> families;
    for (const auto& family : content.families) {
        std::vector<std::string> names;
        for (const auto& type : family.types) names.push_back(type.name);
        families.emplace_back(family.header, names);
    }
    return families;
}

TEST(AddMenuEntries, NewSimulatorOffersEachCreatableTypeOnceUnderItsFamilyAndANoteOnlyWhenThereIsNothing) {
    using Families = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // `listed` goes into the simulator list and `addable` is handed over separately, so a case can
    // have simulators that exist while none of them is left to add. That difference decides which
    // note is expected.
    struct Case {
        const char* what;
        std::vector<SimulatorRuntime> runtimes;
        std::vector<SimulatorInfo> listed;
        std::vector<SimulatorInfo> addable;
        Families families;
        std::optional<std::string> note;
    };
    // One simulator serves as listed, as addable or as both; its details don't matter here, only
    // whether it is there.
    const auto phone = entriesSimulator("SIM-1", "Desk iPhone", "27.0");
    // The note is expected only where there is neither a family nor an addable simulator. Its text
    // then depends on the listed ones: with one listed the user is told to add a runtime, with
    // none to install Xcode as well. In the last case one addable simulator is enough to suppress
    // the note, though no runtime is installed.
    const std::vector<Case> cases{
        {"every platform installed",
         {entriesRuntime("iOS"), entriesRuntime("watchOS"), entriesRuntime("tvOS"), entriesRuntime("xrOS")},
         {},
         {},
         {{"iPhone", {"iPhone 17", "iPhone 17 Pro"}},
          {"iPad", {"iPad Air"}},
          {"Apple Watch", {"Apple Watch Series 11 (46mm)"}},
          {"Apple TV", {"Apple TV 4K"}},
          {"Apple Vision Pro", {"Apple Vision Pro"}}},
         std::nullopt},
        {"only iOS installed: no section for the other families",
         {entriesRuntime("iOS")},
         {},
         {},
         {{"iPhone", {"iPhone 17", "iPhone 17 Pro"}}, {"iPad", {"iPad Air"}}},
         std::nullopt},
        {"simulators but no runtime and nothing to add",
         {},
         {phone},
         {},
         {},
         "Add an iOS 27 runtime in Xcode › Settings › Components"},
        {"no simulators and no runtime",
         {},
         {},
         {},
         {},
         "Install Xcode and an iOS 27 runtime to use simulators"},
        {"something to add but no runtime", {}, {phone}, {phone}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatorList list;
        // The types are the same in each case, so a missing section can only be due to the
        // runtimes: with iOS alone, the iPhone and iPad sections stay and the watch, TV and Vision
        // ones go.
        list.deviceTypes = mixedTypes();
        list.runtimes = c.runtimes;
        list.simulators = c.listed;
        const auto content = AddMenuEntries::newSimulator(c.addable, list);
        EXPECT_EQ(familiesOf(content), c.families);
        EXPECT_EQ(content.note, c.note);
        // Only the count is compared here; what an available entry says is checked in the next
        // test.
        EXPECT_EQ(content.available.size(), c.addable.size());
    }
}

TEST(AddMenuEntries, AnAvailableSimulatorShowsItsSymbolNameAndPlatformWithItsVersionOrAQuestionMark) {
    // The UDIDs run B, A, W and the names aren't alphabetical either, so sorting by one or the
    // other would break the expected order.
    const std::vector<SimulatorInfo> addable{
        entriesSimulator("SIM-B", "Second iPhone", "27.0"),
        entriesSimulator("SIM-A", "Old iPad", std::nullopt, "iPad"),
        entriesSimulator("SIM-W", "Wrist", "27.1", "Apple Watch"),
    };
    // The list is empty on purpose: the entries have to be built from the addable simulators
    // alone, and their presence has to keep the note away although there is no runtime.
    const auto content = AddMenuEntries::newSimulator(addable, SimulatorList{});
    // The values of an entry are symbol, title, second line, enabled and the identifier to act on.
    // The iPad without a version gets "iOS ?" rather than a bare "iOS", and the family picks both
    // symbol and platform: "Apple Watch" gives applewatch and watchOS.
    const std::vector<Entry> expected{
        {"iphone", "Second iPhone", "iOS 27.0", true, "SIM-B"},
        {"ipad", "Old iPad", "iOS ?", true, "SIM-A"},
        {"applewatch", "Wrist", "watchOS 27.1", true, "SIM-W"},
    };
    EXPECT_EQ(content.available, expected) << "in the registry's order";
    EXPECT_FALSE(content.note);
}

TEST(AddMenuEntries, AMissingRuntimeNamesThePlatformAndTheDeviceType) {
    struct Case {
        std::optional<std::string> family;
        std::string text;
    };
    // Several families share a platform: iPhone and iPad both need an iOS runtime. A type without
    // a family also falls back to iOS, so the sentence always names some platform.
    const std::vector<Case> cases{
        {"iPhone", "No installed iOS runtime runs Probe. Add one in Xcode › Settings › Components."},
        {"iPad", "No installed iOS runtime runs Probe. Add one in Xcode › Settings › Components."},
        {std::nullopt, "No installed iOS runtime runs Probe. Add one in Xcode › Settings › Components."},
        {"Apple Watch", "No installed watchOS runtime runs Probe. Add one in Xcode › Settings › Components."},
        {"Apple TV", "No installed tvOS runtime runs Probe. Add one in Xcode › Settings › Components."},
        {"Apple Vision",
         "No installed visionOS runtime runs Probe. Add one in Xcode › Settings › Components."},
    };
    // missingRuntime gives a value that is looked up before the comparison, so the table holds the
    // finished sentence with platform and device name filled in.
    for (const auto& c : cases)
        EXPECT_EQ(
            Localization::lookup(AddMenuEntries::missingRuntime(entriesType("Probe", "Probe", c.family))),
            c.text)
            << c.family.value_or("no family");
}

// Shutdown is the default state because it adds nothing to the second line; a test names a state
// only where it should show or change the enabling. The device name and the TV flag are set by the
// test that needs them.
AndroidEmulator entriesAVD(std::string avd, std::string name, std::optional<std::string> os,
                           AndroidEmulator::State state = AndroidEmulator::State::shutdown) {
    AndroidEmulator emulator;
    emulator.avdName = std::move(avd);
    emulator.name = std::move(name);
    emulator.osVersion = std::move(os);
    emulator.state = state;
    return emulator;
}

TEST(AddMenuEntries, EmulatorsAreInNameOrderWithTheirVersionStateAndTheAVDNameOnlyWhereNamesRepeat) {
    AndroidList list;
    // With starting allowed, the emulators that are shut down are enabled too, so the `true` in
    // each expected row doesn't depend on the state.
    list.canStartEmulators = true;
    auto tablet = entriesAVD("Tab_35", "Pixel Tablet", "15");
    tablet.deviceName = "pixel_tablet";
    auto tv = entriesAVD("TV_34", "Living Room", "14");
    tv.isAndroidTV = true;
    // The two emulators named "Pixel 10" are given with B before A. If ties were broken by AVD
    // name, A would come first and the expected order would fail.
    list.emulators = {
        entriesAVD("Pixel_10_B", "Pixel 10", "16"),
        entriesAVD("Pixel_9_A", "Pixel 9", std::nullopt, AndroidEmulator::State::booted),
        entriesAVD("Pixel_10_A", "Pixel 10", "15"),
        tablet,
        tv,
    };
    const auto content = AddMenuEntries::availableEmulators(list);
    // Numbers in names compare as numbers: as plain text "Pixel 10" would come before "Pixel 9",
    // since 1 sorts before 9. The second line starts with "Android" and the version if known, then
    // adds "Running" for the booted one, or the AVD name where two share a display name. So "Pixel
    // 9", unversioned and booted, reads "Android · Running", and the first "Pixel 10" reads
    // "Android 16 · Pixel_10_B".
    const std::vector<Entry> expected{
        {"tv", "Living Room", "Android 14", true, "TV_34"},
        {"smartphone", "Pixel 9", "Android · Running", true, "Pixel_9_A"},
        {"smartphone", "Pixel 10", "Android 16 · Pixel_10_B", true, "Pixel_10_B"},
        {"smartphone", "Pixel 10", "Android 15 · Pixel_10_A", true, "Pixel_10_A"},
        {"ipad.landscape", "Pixel Tablet", "Android 15", true, "Tab_35"},
    };
    EXPECT_EQ(content.entries, expected) << "9 before 10; equal names keep the registry's order";
    EXPECT_FALSE(content.emptyNote);
    EXPECT_FALSE(content.installNote);
}

TEST(AddMenuEntries, WithoutTheEmulatorProgramOnlyRunningEmulatorsCanBeChosen) {
    struct Case {
        const char* what;
        std::vector<AndroidEmulator> emulators;
        bool canStart;
        std::vector<bool> enabled;
        std::optional<std::string> emptyNote;
        std::optional<std::string> installNote;
    };
    // The names begin with A, B and C so that name order equals the order of the flags in the
    // table.
    const auto off = entriesAVD("Off", "A Off", "15");
    const auto booting = entriesAVD("Booting", "B Booting", "15", AndroidEmulator::State::booting);
    const auto booted = entriesAVD("Booted", "C Booted", "15", AndroidEmulator::State::booted);
    // Without the program only the emulator that is off is disabled; a booting one counts as
    // running and stays enabled. The install note needs both a missing program and at least one
    // emulator: with an empty list the table expects the empty note alone, whether the program is
    // there or not.
    const std::vector<Case> cases{
        {"none, program present", {}, true, {}, "No emulators on this computer", std::nullopt},
        {"none, program missing", {}, false, {}, "No emulators on this computer", std::nullopt},
        {"program present", {off, booting, booted}, true, {true, true, true}, std::nullopt, std::nullopt},
        {"program missing",
         {off, booting, booted},
         false,
         {false, true, true},
         std::nullopt,
         "Create one to install the Android Emulator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AndroidList list;
        list.emulators = c.emulators;
        list.canStartEmulators = c.canStart;
        const auto content = AddMenuEntries::availableEmulators(list);
        std::vector<bool> enabled;
        for (const auto& entry : content.entries) enabled.push_back(entry.enabled);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(content.emptyNote, c.emptyNote);
        EXPECT_EQ(content.installNote, c.installNote);
    }
}

TEST(AddMenuEntries, ARemovedDeviceShowsItsPresentRecordElseWhatWasKeptOfIt) {
    // The record writes its UDID in upper case while the removed entry below has it in lower case,
    // so a plain string comparison would miss the match and show "Old Name".
    DeviceRecord present("00008140-000A1B2C3D4E5F60", "Renamed iPhone");
    present.productType = "iPhone17,1";
    present.deviceClass = "iPhone";
    present.osVersion = "27.0";
    present.usbDeviceID = 4;
    DeviceRecord other("OTHER-UDID", "Someone Else");
    const std::vector<RemovedDevice> removed{
        {DeviceIdentifier("00008140-000a1b2c3d4e5f60"), "Old Name", "iphone"},
        {DeviceIdentifier("GONE-UDID"), "Lab iPad", "ipad"},
    };
    // The unrelated record is passed first, so taking a record by position instead of by UDID
    // would show "Someone Else".
    const auto entries = AddMenuEntries::removedDevices(removed, {other, present});
    // The first row is compared with the record's own symbol and subtitle, so this test doesn't
    // fix their wording. The second device has no record: its kept name and symbol are used, with
    // "Not Connected" as its second line, and it can still be chosen.
    const std::vector<Entry> expected{
        {present.symbolName(), "Renamed iPhone", present.subtitle(), true, "00008140-000A1B2C3D4E5F60"},
        {"ipad", "Lab iPad", "Not Connected", true, "GONE-UDID"},
    };
    EXPECT_EQ(entries, expected) << "matched ignoring case, acted on as the record writes it";
    // Keeps the first row meaningful: with an empty subtitle, an entry that lost its second line
    // would still match.
    EXPECT_FALSE(present.subtitle().empty());
}

TEST(AddMenuEntries, TheNewCanvasNamesTheDeviceItStartsWith) {
    EXPECT_EQ(AddMenuEntries::newCanvasSubtitle(DeviceRecord("X", "Desk iPhone")), "Starts with Desk iPhone");
    // Without a device there is no value at all, not an empty string, so the entry has no second
    // line to draw.
    EXPECT_EQ(AddMenuEntries::newCanvasSubtitle(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tolvane
