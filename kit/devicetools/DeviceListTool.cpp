/*
 * Answers list_devices with one line for each device the host has, a star marking the default one,
 * and fills a matching record when the call wants data. listDevices first gathers what the lines
 * need: Android's list, the devices, their issues and which are locked. It then walks the devices
 * once and notes each identifier in a set. When all simulators are asked for, addAllSimulators
 * uses that finished set to leave out what is already shown, and adds the models and OS versions
 * that can be created. Notes on removed devices and connection trouble are kept apart and follow
 * the list. The model function also serves get_device_info.
 */
#include "devicetools/DeviceListTool.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "android/AndroidDeviceProfile.h"
#include "android/AndroidList.h"
#include "android/AndroidOSVersionChoice.h"
#include "clirecords/CLIDeviceList.h"
#include "clirecords/CLIRecords.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "devicetools/DeviceHandlers.h"
#include "foundation/HostWords.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "handoffs/DeviceStateNotes.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "simulator/SimulatorSlimState.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What list_devices is given.
struct ListDevicesArguments {
    bool includeAllSimulators;  // every other simulator and emulator too, and the models to create
    static ListDevicesArguments read(const nlohmann::json& arguments) {
        return {boolArgument("include_all_simulators", arguments).value_or(false)};
    }
};

// The pieces are joined by the compiler, so TOLVANE_THIS_COMPUTER has to be a string literal; a
// variable there wouldn't compile.
const char* const noDevicesAnswer =
    "No devices connected. Plug in an iPhone/iPad (and trust " TOLVANE_THIS_COMPUTER
    ") or an Android phone (with USB debugging on), "
    "or start a simulator or Android emulator (list_devices include_all_simulators=true, then "
    "start_simulator).";

// A line of the list as the agent reads it: the names and models the
// devices give stay on it, a line break or an override in one written out
// (\u{A}), so that no name reads as another device's line or turns the
// line around.
std::string shownLine(const std::string& line) { return text::escapedForDisplay(line); }

// Used by the all-simulators sections and by the empty answer, so both give the same advice. The
// adb flag picks the wording: without adb the SDK is reported as not installed.
std::string noEmulatorsSentence(bool hasADB) {
    if (hasADB) return "No Android emulators: ask the user to create one in Tolvane (the + button \u203A New Emulator\u2026).";
    return "No Android emulators: the Android SDK isn't installed on " TOLVANE_THIS_COMPUTER
           " (ask the user to create an emulator in "
           "Tolvane: the + button \u203A New Emulator\u2026 downloads what it needs).";
}

// A simulator's state as a word for programs and as agents read it.
std::pair<const char*, std::string> simulatorState(SimulatorState state) {
    // The state's numeric value is the index, so the words must stand in the order of the
    // enumerators, starting at 0. A state added to the enum needs its word here too, or the lookup
    // reads past the end.
    static constexpr const char* tokens[] = {"creating", "shut_down", "booting", "running", "shutting_down"};
    return {tokens[static_cast<int>(state)], text::lowercased(englishTitle(state))};
}

// The first word goes into the record and the second into the text line, as in simulatorState.
std::pair<const char*, const char*> emulatorState(AndroidEmulator::State state) {
    switch (state) {
        case AndroidEmulator::State::shutdown: return {"shut_down", "shut down"};
        case AndroidEmulator::State::booting: return {"starting", "starting"};
        case AndroidEmulator::State::booted: break;
    }
    // Reached for a booted emulator, and for a state added later without a case of its own, which
    // would then read as running.
    return {"running", "running"};
}

// Simulators Tolvane could list but doesn't: available, of a platform it
// mirrors, not listed, and not of an OS older than it supports.
bool isOtherSimulator(const SimulatorInfo& simulator, const std::set<std::string>& listed) {
    // The set holds the identifiers of the devices already shown, so a simulator among them isn't
    // offered a second time.
    if (!simulator.isAvailable || !simulator.isMirrorable() || listed.contains(simulator.udid.text()))
        return false;
    // An unknown version isn't held against the simulator: it stays in the list and its line shows
    // "?".
    if (!simulator.osVersion) return true;
    auto major = DeviceSupport::majorVersion(*simulator.osVersion);
    // A version without a readable major number is kept too. Were the minimum 20, "18.5" would be
    // dropped and "26.0" kept.
    return !major || *major >= DeviceSupport::minimumMajor;
}

// The include_all_simulators sections, as lines and in the record.
void addAllSimulators(AgentHost& host, const std::set<std::string>& listed, std::vector<std::string>& lines,
                      CLIDeviceList& record) {
    const auto simulators = host.simulatorList();
    const auto android = host.androidList();

    // Takes simulators first and emulators further down, and moves into the record only at the
    // end. The text lines for the two are kept in separate lists because each has its own heading.
    std::vector<CLISimulator> others;
    std::vector<std::string> otherLines;
    for (const auto& simulator : simulators.simulators) {
        if (!isOtherSimulator(simulator, listed)) continue;
        const auto state = simulatorState(simulator.state);
        const auto platform = std::string(simulator.platformName());
        otherLines.push_back(shownLine(fmt::format(
            "  {} \u2014 {}, {} {}, udid {}, {}", simulator.name, simulator.modelIdentifier.value_or("?"),
            platform, simulator.osVersion.value_or("?"), simulator.udid.text(), state.second)));
        // Filled by position: name, identifier, kind, model, platform, OS version, state. Most are
        // strings, so a swapped pair could still compile.
        others.push_back({simulator.name, simulator.udid.text(), "simulator", simulator.modelIdentifier,
                          platform, simulator.osVersion, state.first});
    }
    if (otherLines.empty()) {
        lines.push_back("No other simulators.");
    } else {
        lines.push_back("Other simulators (never started, or taken off the list):");
        lines.insert(lines.end(), otherLines.begin(), otherLines.end());
    }

    std::vector<std::string> models;
    for (const auto& type : simulators.creatableDeviceTypes()) models.push_back(type.name);
    if (models.empty())
        lines.push_back("No simulator models can be created (no iOS, watchOS, tvOS or visionOS 27 runtime installed).");
    else
        lines.push_back("Models for a new simulator (start_simulator model=\u2026): " +
                        text::joined(models, ", "));
    auto versions = simulators.creatableRuntimeLabels();
    if (!versions.empty())
        lines.push_back("Their OS versions (os=\u2026; default the newest): " + text::joined(versions, ", "));
    // Stored even when empty, so a program can tell that nothing can be created from the sections
    // not having been asked for.
    record.simulatorModels = models;
    record.simulatorOSVersions = versions;

    const auto images = host.androidSystemImages();
    // Either adb or an installed system image is enough to offer emulator models. With neither,
    // the lines are left out and the record's two emulator fields stay untouched.
    if (android.hasADB || !images.empty()) {
        std::vector<std::string> profiles;
        for (const auto& profile : AndroidDeviceProfile::all()) profiles.push_back(profile.name);
        lines.push_back("Android emulator models (start_simulator model=\u2026): " +
                        text::joined(profiles, ", "));
        // Models are offered even when no version is installed for them; the text then says that
        // the user has to install one.
        auto labels = OSVersionChoice::installedLabels(images);
        if (labels.empty())
            lines.push_back("No Android version is installed for them: the user installs one in Tolvane (the + "
                            "button \u203A New Emulator\u2026).");
        else
            lines.push_back(
                "Their Android versions (os=\u2026, \"16 google_apis\" for a Google APIs image; default "
                "the newest): " +
                text::joined(labels, ", "));
        record.emulatorModels = profiles;
        record.emulatorOSVersions = labels;
    }

    std::vector<std::string> emulatorLines;
    for (const auto& emulator : android.emulators) {
        // An emulator is known by its AVD name, which is both looked up among the listed
        // identifiers and shown as its udid.
        if (listed.contains(emulator.avdName)) continue;
        const auto state = emulatorState(emulator.state);
        emulatorLines.push_back(shownLine(fmt::format("  {} \u2014 {}, Android {}, udid {}, {}", emulator.name,
                                                      emulator.deviceName.value_or("?"),
                                                      emulator.osVersion.value_or("?"), emulator.avdName,
                                                      state.second)));
        others.push_back({emulator.name, emulator.avdName, "emulator", emulator.deviceName, "Android",
                          emulator.osVersion, state.first});
    }
    if (!emulatorLines.empty()) {
        lines.push_back("Other Android emulators (taken off the list):");
        lines.insert(lines.end(), emulatorLines.begin(), emulatorLines.end());
    } else if (android.emulators.empty()) {
        // Said only when there are no emulators at all. When some exist but are all in the main
        // list, neither a heading nor this sentence appears.
        lines.push_back(noEmulatorsSentence(android.hasADB));
    }
    record.otherSimulators = std::move(others);
}

}  // namespace

// A name "iPhone 15" with product type "iPhone15,4" gives "iPhone 15 (iPhone15,4)"; when the two
// are equal the name stands alone.
std::string model(const DeviceRecord& device) {
    auto name = device.marketingName();
    if (!name) return device.productType.value_or("?");
    if (device.productType && *device.productType != *name) return *name + " (" + *device.productType + ")";
    return *name;
}

std::vector<MCPContent> listDevices(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ListDevicesArguments::read(json);
    auto& host = *context.host;
    // Android's list before the devices: the app takes both in at once, so
    // a stopped adb told here never comes with the devices it had listed.
    const auto android = host.androidList();
    const auto devices = host.devices();
    // The agent's own device comes first and the host's selection is only the fallback. If the
    // result isn't among the devices, no line gets the star.
    std::optional<std::string> defaultUDID;
    if (auto agent = MCPAgent::current()) defaultUDID = agent->deviceUDID();
    if (!defaultUDID) defaultUDID = host.selectedUDID();

    // Devices with an issue show it instead, and one whose readiness probe
    // hasn't answered can't be asked yet.
    std::vector<std::optional<DeviceIssue>> issues;
    // The issues get one entry per device, empty or not, because the loop below reads them by the
    // device's index. The candidates are a shorter list and can't be indexed that way.
    std::vector<DeviceRecord> candidates;
    for (const auto& device : devices) {
        issues.push_back(host.issue(device));
        if (!issues.back() && device.isChecked()) candidates.push_back(device);
    }
    // Asked once for all candidates, not per line. A device that wasn't a candidate isn't in the
    // set, so it is passed on as not locked.
    const auto locked = lockedUDIDs(candidates, host);

    const auto call = MCPCall::current();
    const bool wantsData = call && call->wantsData;
    CLIDeviceList record;
    std::vector<std::string> lines;
    std::set<std::string> listed;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& device = devices[i];
        // Noted for every device, even when no data is wanted, since the all-simulators sections
        // depend on it.
        listed.insert(device.udid.text());
        const auto state = listState(device, issues[i], locked.contains(device.udid.text()));
        // Only simulators are asked. For the rest the state stays empty, which is not the same as
        // a simulator that isn't slim.
        const auto slimState = device.isSimulator() ? host.slimState(device.udid.text()) : std::nullopt;
        const bool slim = slimState && slimState->isSlim();
        const bool stopped = host.isMirroringStopped(device);
        const bool current = defaultUDID && *defaultUDID == device.udid.text();
        lines.push_back(shownLine(fmt::format(
            "{}{} \u2014 {}, {} {}, {}, udid {}, {}{}{}", current ? "* " : "  ", device.name, model(device),
            device.platformName(), device.osVersion.value_or("?"), device.connectionLabel(),
            device.udid.text(), state.text, slim ? ", slim" : "", stopped ? ", mirroring stopped" : "")));
        // From here on the loop only fills the record, so whatever the text line needs has to be
        // worked out above.
        if (!wantsData) continue;
        CLIDevice entry;
        entry.name = device.name;
        entry.udid = device.udid.text();
        entry.kind = CLIDevice::kindOf(device);
        entry.model = model(device);
        entry.platform = device.platformName();
        entry.osVersion = device.osVersion;
        entry.connection = device.connectionLabel();
        entry.state = state.token;
        // An issue and its fix go into the record only when the state came out as blocked.
        if (state.token == "blocked" && issues[i]) {
            entry.issue = issues[i]->label(device).english;
            entry.fix = issues[i]->hint(device).english;
        }
        entry.current = current;
        entry.mirroringStopped = stopped;
        // Left unset when the slim state isn't known, so false in the record means that it was
        // known and not slim.
        if (slimState) entry.slim = slim;
        record.devices.push_back(std::move(entry));
    }

    // Has to follow the loop: with the set half filled, devices already shown would appear again
    // as other simulators.
    if (arguments.includeAllSimulators) addAllSimulators(host, listed, lines, record);

    // Kept out of the lines on purpose: the check for an empty list below must count devices, not
    // notes. Each note brings its own leading line break, so it fits after either answer.
    std::string afterList;
    if (auto removed = host.removedDevices(); !removed.empty()) {
        std::vector<std::string> names;
        for (const auto& device : removed) names.push_back(device.name);
        afterList = "\n" + shownLine("Removed from Tolvane's list by the user (agents can't use them): " +
                                     text::joined(names, ", "));
    }

    // The devices an adb server that stopped had are missing above, and so
    // are those of a usbmuxd that can't be reached.
    if (const auto& stopped = android.adbStopped) afterList += "\n" + agentSentence(*stopped);
    if (const auto usbmuxd = host.usbmuxdProblem()) afterList += "\n" + shownLine(*usbmuxd);

    // Stored ahead of both returns, so a call with no devices still gets its record.
    if (wantsData) storeRecord(call, record);

    // Can't be true when all simulators were asked for, because that section adds at least one
    // line, if only "No other simulators."
    if (lines.empty()) {
        std::string answer = noDevicesAnswer;
        // When emulators exist but none is listed, the sentence would be false, so only the
        // general advice is given.
        if (android.emulators.empty())
            answer += " " + noEmulatorsSentence(android.hasADB);
        return {MCPContent::makeText(answer + afterList)};
    }
    return {MCPContent::makeText(fmt::format("{}\n(* = the device tools use when a call names none){}",
                                             fmt::join(lines, "\n"), afterList))};
}

}  // namespace tolvane::TolvaneTools
