/*
 * Turns registry values into the entries, headers and notes that the add menu's submenus show.
 * Each function builds a fresh result from its arguments and keeps nothing between calls, so a
 * caller that wants current content has to call again. Fixed phrases are looked up through
 * entriesText, while device names and family headers go in as they are. missingRuntime differs in
 * that it hands back an unresolved LocalizedString for the caller to look up.
 */
#include "sidebar/AddMenuEntries.h"

#include <algorithm>
#include <functional>

#include "android/AndroidList.h"
#include "devices/DeviceRecord.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/Text.h"
#include "registry/RemovedDevice.h"

namespace tolvane::AddMenuEntries {

namespace {

std::string entriesText(const LocalizedString& text) {
    return Localization::lookup(text);
}

}  // namespace

NewSimulator newSimulator(const std::vector<SimulatorInfo>& addable, const SimulatorList& list) {
    NewSimulator content;
    // A simulator with no known version still gets a second line: a platform name of "iOS" without
    // a version reads "iOS ?".
    for (const auto& simulator : addable)
        content.available.push_back(
            {std::string(simulator.symbolName()), simulator.name,
             std::string(simulator.platformName()) + " " + simulator.osVersion.value_or("?"), true,
             simulator.udid.text()});

    // Each creatable type belongs to exactly one family, in this order.
    using Test = std::function<bool(const SimulatorDeviceType&)>;
    // The loop below tests every family on its own and doesn't stop at the first match, so the
    // tests must not overlap. That is why the iPhone test excludes iPads: an iPad type whose
    // platform is iOS would otherwise appear under both headers.
    const std::vector<std::pair<const char*, Test>> families = {
        {"iPhone",
         [](const SimulatorDeviceType& t) { return t.platform() == SimulatorPlatform::iOS && !t.isIPad(); }},
        {"iPad", [](const SimulatorDeviceType& t) { return t.isIPad(); }},
        {"Apple Watch", [](const SimulatorDeviceType& t) { return t.isWatch(); }},
        {"Apple TV", [](const SimulatorDeviceType& t) { return t.isTV(); }},
        {"Apple Vision Pro", [](const SimulatorDeviceType& t) { return t.isVision(); }},
    };
    const auto creatable = list.creatableDeviceTypes();
    for (const auto& [header, belongs] : families) {
        Family family{header, {}};
        for (const auto& type : creatable)
            if (belongs(type)) family.types.push_back(type);
        // A family without creatable types is dropped, so no header stands over an empty list.
        if (!family.types.empty()) content.families.push_back(std::move(family));
    }

    // The note is set only when there is nothing to start and nothing to create. Which text it
    // gets depends on the whole simulator list, not on the addable ones: if simulators exist but
    // none is addable, the second text is used.
    if (content.available.empty() && content.families.empty())
        content.note = list.simulators.empty()
                           ? entriesText("Install Xcode and an iOS 27 runtime to use simulators")
                           : entriesText("Add an iOS 27 runtime in Xcode \u203A Settings \u203A Components");
    return content;
}

// A type without a platform is described as iOS. The arguments fill the placeholders in order,
// platform first, so a type named "X" with no platform gives "No installed iOS runtime runs X."
LocalizedString missingRuntime(const SimulatorDeviceType& type) {
    const auto platform = type.platform();
    const std::string word = platform && *platform != SimulatorPlatform::iOS
                                 ? std::string(simulatorPlatformName(*platform))
                                 : std::string("iOS");
    return LocalizedString(
        "No installed %@ runtime runs %@. Add one in Xcode \u203A Settings \u203A Components.",
        {word, type.name});
}

AvailableEmulators availableEmulators(const AndroidList& list) {
    AvailableEmulators content;
    // An empty list ends here, so emptyNote and installNote are never both set, even when
    // emulators can't be started either.
    if (list.emulators.empty()) {
        content.emptyNote = entriesText("No emulators on this computer");
        return content;
    }
    // The list is const, so a copy is sorted. The stable sort keeps emulators whose names compare
    // equal in the list's own order.
    auto sorted = list.emulators;
    std::stable_sort(sorted.begin(), sorted.end(), [](const AndroidEmulator& a, const AndroidEmulator& b) {
        return text::localizedStandardCompare(a.name, b.name) < 0;
    });
    for (const auto& emulator : sorted) {
        std::vector<std::string> parts;
        parts.push_back(emulator.osVersion ? "Android " + *emulator.osVersion : std::string("Android"));
        // Translator: an emulator's state.
        if (emulator.isRunning()) parts.push_back(entriesText("Running"));
        // The count includes the emulator itself, so a result above 1 means another one shares its
        // name. Both then show their AVD name: two called "Pixel" could read "Android 15 ·
        // Pixel_A" and "Android 15 · Pixel_B".
        const auto sameName = std::count_if(sorted.begin(), sorted.end(), [&](const AndroidEmulator& other) {
            return other.name == emulator.name;
        });
        if (sameName > 1) parts.push_back(emulator.avdName);
        std::string line;
        for (const auto& part : parts) line += (line.empty() ? "" : " \u00B7 ") + part;

        // The TV test comes first, so an emulator that also counts as a tablet still gets the TV
        // symbol.
        const char* symbol = emulator.isAndroidTV  ? "tv"
                             : emulator.isTablet() ? "ipad.landscape"
                                                   : "smartphone";
        // A running emulator stays selectable when new ones can't be started. The last field
        // carries the AVD name, which AvailableEmulatorsMenu passes on to start it.
        content.entries.push_back(
            {symbol, emulator.name, line, list.canStartEmulators || emulator.isRunning(), emulator.avdName});
    }
    if (!list.canStartEmulators)
        content.installNote = entriesText("Create one to install the Android Emulator");
    return content;
}

std::vector<Entry> removedDevices(const std::vector<RemovedDevice>& removed,
                                  const std::vector<DeviceRecord>& here) {
    std::vector<Entry> entries;
    for (const auto& device : removed) {
        // The present record wins over the kept one, so a name changed since the removal shows as
        // it is now. The removed device's own values serve only when no record has its UDID.
        const auto present = std::find_if(here.begin(), here.end(), [&](const DeviceRecord& record) {
            return record.udid == device.udid;
        });
        if (present != here.end())
            entries.push_back(
                {present->symbolName(), present->name, present->subtitle(), true, present->udid.text()});
        else
            entries.push_back(
                {device.symbolName, device.name, entriesText("Not Connected"), true, device.udid.text()});
    }
    return entries;
}

std::optional<std::string> newCanvasSubtitle(const std::optional<DeviceRecord>& suggested) {
    // No suggestion gives nullopt rather than an empty string, so the caller can tell that there
    // is no second line.
    if (!suggested) return std::nullopt;
    return entriesText(LocalizedString("Starts with %@", {suggested->name}));
}

}  // namespace tolvane::AddMenuEntries
