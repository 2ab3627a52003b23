#include "toolbase/ToolDevices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "android/ADB.h"
#include "android/AndroidList.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/HostWords.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "platform/InstallLayout.h"
#include "toolbase/AgentHost.h"
#include "toolbase/DrivenDevices.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolHelpers.h"

namespace tolvane::TolvaneTools {

namespace {

TolvaneError refusal(std::string text, ToolErrorCode code) { return TolvaneError(std::move(text), code, false); }

bool isGiven(const std::optional<std::string>& argument) { return argument && !argument->empty(); }

// The state of a session simulator or emulator that isn't booted, as the
// refusal words it; none when it is booted or is neither.
std::optional<std::string> notBootedState(const DeviceRecord& record) {
    if (record.simulator) {
        switch (record.simulator->state) {
            case SimulatorState::creating: return "creating";
            case SimulatorState::shutdown: return "shut down";
            case SimulatorState::booting: return "starting";
            case SimulatorState::shuttingDown: return "shutting down";
            case SimulatorState::booted: return std::nullopt;
        }
    }
    if (record.emulator) {
        switch (record.emulator->state) {
            case AndroidEmulator::State::shutdown: return "shut down";
            case AndroidEmulator::State::booting: return "starting";
            case AndroidEmulator::State::booted: return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<DeviceRecord> listedRecord(const std::string& udid, AgentHost& host) {
    for (auto& record : host.devices())
        if (record.udid.text() == udid) return std::move(record);
    return std::nullopt;
}

// Whether the adb server that listed the phone stopped or was restarted,
// and the new one hasn't listed it yet.
bool isRelisting(const std::string& udid, AgentHost& host) {
    const auto waiting = host.androidList().relisting;
    return std::find(waiting.begin(), waiting.end(), udid) != waiting.end();
}

// Whether the listed device is on its way back to a restarted adb server's
// list: one that ran throughout but that the new server hasn't listed yet
// (an emulator reads shut down meanwhile). A phone listed again is back,
// even where the Android list, a second look, hasn't caught up yet; an
// emulator listed with why adb can't reach it (no server answers) is told
// at once by resolving it.
bool isOnItsWayBack(const DeviceRecord& record, AgentHost& host) {
    return !record.isConnected() && !record.issue(false) && isRelisting(record.udid.text(), host);
}

// The device listed as `udid` once it is back; none before.
std::optional<DeviceRecord> relistedRecord(const std::string& udid, AgentHost& host) {
    auto record = listedRecord(udid, host);
    if (record && isOnItsWayBack(*record, host)) return std::nullopt;
    return record;
}

// The listed device the name means once it is back; none before.
std::optional<DeviceRecord> namedRelisted(const std::string& wanted, AgentHost& host) {
    auto found = DeviceName::device(wanted, host.devices());
    if (found && isOnItsWayBack(*found, host)) return std::nullopt;
    return found;
}

// Whether the name means a listed device on its way back; not an ambiguous
// name (its look-up says so).
bool namesRelistingDevice(const std::string& wanted, AgentHost& host) {
    try {
        const auto found = DeviceName::device(wanted, host.devices());
        return found && isOnItsWayBack(*found, host);
    } catch (const TolvaneError&) {
        return false;
    }
}

// The refusal for `who` (a device, in words that begin a sentence) still on
// its way back to a restarted adb server's list after the wait: the agent
// asks again rather than for another device.
TolvaneError stillRelisting(const std::string& who, AgentHost& host) {
    const auto stopped = adbStoppedNote(host);
    return refusal(who + " is missing from adb's list for now" +
                       (stopped.empty() ? ": adb's server started anew and is still finding its devices. Try again "
                                          "in a few seconds."
                                        : "." + stopped),
                   ToolErrorCode::deviceNotReady);
}

// Whether a device has only just come and may be the one a name means: an
// iPhone plugged in again, listed by its UDID until it tells its name, a
// phone adb is still connecting, or phones of an adb server that started
// anew and hasn't listed them again.
bool devicesArriving(AgentHost& host) {
    if (!host.androidList().relisting.empty()) return true;
    const auto records = host.devices();
    return std::any_of(records.begin(), records.end(), [](const DeviceRecord& record) {
        if (record.androidPhone) return record.androidPhone->state() == AndroidPhone::State::connecting;
        return !record.isVirtual() && !record.osVersion && record.name == record.udid.text();
    });
}

// A device on its way comes by itself: the call waits a moment for it
// rather than sending the agent to pick another device. What `look` finds
// once it finds it, looking every 100 ms for up to 5 s while `onItsWay`
// holds; once that no longer holds, the last look's answer. A call waits
// its bound once: after that, its look-ups only look.
std::optional<DeviceRecord> awaitArrival(const std::function<std::optional<DeviceRecord>()>& look,
                                         const std::function<bool()>& onItsWay) {
    constexpr auto wait = std::chrono::seconds(5);
    constexpr auto poll = std::chrono::milliseconds(100);
    const auto call = MCPCall::current();
    if (call && call->waitedForArrival) return look();
    const auto clock = Clock::shared();
    const auto deadline = clock->monotonic() + wait;
    while (onItsWay()) {
        if (clock->monotonic() >= deadline) {
            if (call) call->waitedForArrival = true;
            break;
        }
        clock->sleep(poll);
        if (auto record = look()) return record;
    }
    return look();
}

// Whether the name matches none of the host's devices; an ambiguous name
// matches (its look-up says so).
bool namesNoListedDevice(const std::string& wanted, AgentHost& host) {
    try {
        return !DeviceName::device(wanted, host.devices());
    } catch (const TolvaneError&) {
        return false;
    }
}

TolvaneError noDevicesConnected(AgentHost& host) {
    return refusal(std::string("No devices connected. Plug in an iPhone/iPad (and trust " TOLVANE_THIS_COMPUTER
                               ") or an Android phone (with "
                               "USB debugging on), or start a simulator or Android emulator.") +
                       adbStoppedNote(host),
                   ToolErrorCode::deviceNotFound);
}

TolvaneError noDeviceMatches(const std::string& wanted, AgentHost& host) {
    // Still on its way: the agent asks again rather than for another device.
    if (devicesArriving(host))
        return refusal("No device matches \"" + wanted + "\" yet: a device that has just come is still being "
                       "identified. Try again in a few seconds, or call list_devices." +
                           adbStoppedNote(host),
                       ToolErrorCode::deviceNotReady);
    return refusal("No device matches \"" + wanted + "\". Call list_devices." + adbStoppedNote(host) +
                       anotherAVDHomesNote(wanted, host.devices()),
                   ToolErrorCode::deviceNotFound);
}

}  // namespace

std::pair<DeviceRecord, std::shared_ptr<DeviceEngine>> resolved(const std::optional<std::string>& argument,
                                                                AgentHost& host) {
    auto record = [&] {
        try {
            return host.resolveDevice(argument);
        } catch (const TolvaneError& error) {
            // The host's own sentence for a name that matches nothing lacks
            // the agent's next step: the name is looked up as every tool
            // looks one up, so a device listed since the host looked (one
            // just plugged in) or arriving meanwhile is resolved again, and
            // else the whole refusal is given. Any other refusal stands.
            if (!isGiven(argument) ||
                (!error.message().starts_with("No device matches \"") && !namesNoListedDevice(*argument, host)))
                throw;
            namedDevice(*argument, host);
        }
        return host.resolveDevice(argument);
    }();
    // The host starts the mirror while resolving, so a missing engine
    // afterwards means the device stopped or never came up.
    auto engine = host.runningEngine(record.udid.text());
    if (!engine) {
        throw refusal(record.name + " isn't being mirrored right now, so Tolvane can't drive it. "
                                    "Call list_devices to see its state.",
                      ToolErrorCode::deviceNotReady);
    }
    return {std::move(record), std::move(engine)};
}

std::optional<std::string> startedForTheCall(const std::optional<std::string>& argument, AgentHost& host) {
    if (!isGiven(argument)) return std::nullopt;
    const auto named = DeviceName::device(*argument, host.devices());
    // One that runs unreached (an emulator while adb's server, started
    // anew, hasn't listed it yet) was never shut down.
    if (!named || !named->isVirtual() || named->isConnected() || named->isRunning()) return std::nullopt;
    return named->name + " was shut down, so Tolvane started it first.";
}

std::optional<std::string> wholePoints(DeviceEngine& engine) {
    Size size;
    try {
        size = engine.screenSize();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return std::nullopt;
    // Adding 0.0 turns a cut-off -0 into 0.
    return fmt::format("{:.0f}x{:.0f}", std::trunc(size.width) + 0.0, std::trunc(size.height) + 0.0);
}

const TaskLocal<bool>& callReadsScreenBinding() {
    static const TaskLocal<bool> local;
    return local;
}

bool callReadsScreen() {
    auto bound = callReadsScreenBinding().get();
    return bound && *bound;
}

std::pair<DeviceRecord, std::shared_ptr<DeviceEngine>> deviceAndEngine(const std::optional<std::string>& argument,
                                                                       AgentHost& host) {
    if (auto error = unlistedDeviceError(argument, host)) throw *error;
    // An emulator that ran throughout reads shut down while a restarted adb
    // server hasn't listed it again: it is waited for as every look-up
    // waits, and neither started nor said to be.
    if (isGiven(argument) && namesRelistingDevice(*argument, host)) namedDevice(*argument, host);
    // Resolving a named simulator or emulator that is shut down starts it:
    // the call's answer says so, so that nobody's shut-down is undone unsaid.
    const auto started = startedForTheCall(argument, host);
    auto result = resolved(sessionDevice(argument, host), host);
    if (started) noteStartedForTheCall(*started);
    noteDeviceUsed(result.first);
    noteDrivenDevice(result.first, result.second, host);
    if (callReadsScreen()) result.second->prepareAccessibility();
    return result;
}

DeviceRecord device(const std::optional<std::string>& argument, bool acceptsUntrusted, AgentHost& host) {
    if (auto error = unlistedDeviceError(argument, host)) throw *error;
    auto wanted = sessionDevice(argument, host);

    std::optional<DeviceRecord> found;
    if (isGiven(wanted)) {
        found = namedDevice(*wanted, host);
    } else {
        auto records = host.devices();
        auto selected = host.selectedUDID();
        auto pick = records.end();
        if (selected)
            pick = std::find_if(records.begin(), records.end(),
                                [&](const DeviceRecord& r) { return r.udid.text() == *selected; });
        if (pick == records.end())
            pick = std::find_if(records.begin(), records.end(), [](const DeviceRecord& r) { return r.canBeDefault(); });
        if (pick == records.end()) throw noDevicesConnected(host);
        found = *pick;
    }

    if (!acceptsUntrusted) {
        auto issue = host.issue(*found);
        if (issue && issue->is(DeviceIssue::Case::notTrusted)) {
            throw refusal(issue->label(*found).english + ": " + issue->hint(*found).english,
                          ToolErrorCode::deviceNotReady);
        }
    }

    noteDeviceUsed(*found);
    return *found;
}

DeviceRecord namedDevice(const std::string& wanted, AgentHost& host) {
    const auto named = [&] { return namedRelisted(wanted, host); };
    if (auto found = awaitArrival(named, [&] { return devicesArriving(host); })) return *found;
    if (auto listed = DeviceName::device(wanted, host.devices())) {
        if (isOnItsWayBack(*listed, host)) throw stillRelisting(listed->name, host);
        return *listed;
    }
    if (host.devices().empty() && !devicesArriving(host)) throw noDevicesConnected(host);
    throw noDeviceMatches(wanted, host);
}

std::optional<std::string> sessionDevice(const std::optional<std::string>& argument, AgentHost& host) {
    if (isGiven(argument)) return argument;
    auto agent = MCPAgent::current();
    if (!agent) return std::nullopt;
    auto udid = agent->deviceUDID();
    if (!udid) return std::nullopt;

    auto record = relistedRecord(*udid, host);
    // The host's list and its Android list are two looks: a relisting found
    // over in the second may have listed the phone after the first.
    if (!record)
        record = awaitArrival([&] { return relistedRecord(*udid, host); }, [&] { return isRelisting(*udid, host); });
    if (record) {
        auto idle = host.idleShutdownNote(*udid);
        auto notePart = idle ? " " + *idle : std::string();
        auto state = notBootedState(*record);
        // An emulator that runs but that adb can't reach is no emulator
        // starting: resolving it tells why.
        if (!state || (record->isEmulator() && record->isRunning() && record->issue(false))) return udid;
        auto kind = record->simulator ? "simulator" : "Android emulator";
        throw refusal(fmt::format("The {} this session was using, {}, is {}.{} Call start_simulator "
                                  "(simulator=\"{}\") to start it again, or name another device.",
                                  kind, record->name, *state, notePart, record->name),
                      ToolErrorCode::deviceNotReady);
    }

    // Kept: every call without a device says so again until the agent picks
    // another (select_device) or this one comes back, rather than going on
    // quietly with whatever device happens to be the default now.
    for (const auto& removed : host.removedDevices()) {
        if (removed.udid.text() == *udid)
            throw refusal(removedByUser(removed, host), ToolErrorCode::deviceNotReady);
    }
    // Still on its way back after the wait: no other device is called for.
    if (isRelisting(*udid, host)) throw stillRelisting("The device this session was using (" + *udid + ")", host);
    throw refusal("The device this session was using (" + *udid +
                      ") is no longer connected. Call list_devices, then select_device." + adbStoppedNote(host),
                  ToolErrorCode::deviceNotFound);
}

std::optional<TolvaneError> unlistedDeviceError(const std::optional<std::string>& argument, AgentHost& host) {
    if (!isGiven(argument)) return std::nullopt;
    const auto& name = *argument;

    // A listed device is never refused here, and an ambiguous name is left
    // for the look-up that follows to report.
    try {
        if (DeviceName::device(name, host.devices())) return std::nullopt;
    } catch (const TolvaneError&) {
        return std::nullopt;
    }

    try {
        if (auto removed = DeviceName::device(name, host.removedDevices()))
            return refusal(removedByUser(*removed, host), ToolErrorCode::deviceNotReady);
    } catch (const TolvaneError&) {
    }

    std::vector<SimulatorInfo> mirrorable;
    for (auto& simulator : host.simulatorList().simulators) {
        if (simulator.isMirrorable()) mirrorable.push_back(std::move(simulator));
    }
    auto simulators = DeviceName::matching(name, mirrorable).found;
    if (!simulators.empty()) {
        const auto& simulator = simulators.front();
        return refusal(simulatorLine(simulator) +
                           " is a simulator that isn't in Tolvane's list yet. Call start_simulator (simulator=\"" +
                           simulator.udid.text() + "\") to start it, then use it.",
                       ToolErrorCode::deviceNotReady);
    }

    auto emulators = DeviceName::matching(name, host.androidList().emulators).found;
    if (!emulators.empty()) {
        const auto& emulator = emulators.front();
        return refusal(fmt::format("{} (AVD {}) is an Android emulator that isn't in Tolvane's list. Call "
                                   "start_simulator (simulator=\"{}\") to start it, then use it.",
                                   emulator.name, emulator.avdName, emulator.avdName),
                       ToolErrorCode::deviceNotReady);
    }
    return std::nullopt;
}

std::string adbStoppedNote(AgentHost& host) {
    const auto stopped = host.androidList().adbStopped;
    return stopped ? " " + agentSentence(*stopped) : std::string();
}

std::string anotherAVDHomesNote(const std::string& wanted, const std::vector<DeviceRecord>& records) {
    const auto key = DeviceName::matchKey(wanted);
    if (key.empty()) return {};
    const auto theirs = std::find_if(records.begin(), records.end(), [&](const DeviceRecord& record) {
        if (!record.emulator) return false;
        const auto& avd = record.emulator->avdName;
        const auto bare = avd.find(" (");
        return bare != std::string::npos && DeviceName::matchKey(avd.substr(0, bare)) == key;
    });
    if (theirs == records.end()) return {};
    const auto avdHome = AndroidSDK::locate().avdHome;
    std::string note = " No AVD of this app's is named \"" + wanted + "\" (it looks for AVDs in " + avdHome.string() +
                       "): the emulator that runs as " + theirs->name +
                       " is another AVD home's, so that name doesn't reach it; give device=\"" + theirs->name +
                       "\" to use it as it is.";
    // The stand-in SDK beside the program is the one scripts/run exports,
    // with the README's AVDs kept beside the stand-ins' simulators.
    const auto program = InstallLayout::programPath();
    const auto standIn = program ? program->parent_path() / "android-sdk" : std::filesystem::path();
    const auto readmes = paths::applicationSupport() / "tolvane-standins" / "Android" / "avd";
    std::error_code error;
    if (!standIn.empty() && std::filesystem::exists(standIn / "emulator" / "emulator", error) && readmes != avdHome)
        return note + " For the README's AVDs, quit Tolvane and start it from a shell that has run the exports "
                      "scripts/run prints: export ANDROID_HOME=" + standIn.string() + " ANDROID_AVD_HOME=" +
               readmes.string();
    return note + " For AVDs of your own, start Tolvane with ANDROID_AVD_HOME set to their folder.";
}

std::string agentSentence(const ADBOutage& stopped) { return stopped.sentence() + " Try again in a few seconds."; }

void noteDeviceUsed(const DeviceRecord& device) {
    ::tolvane::noteDeviceUsed(device.name, device.udid.text());
}

void forgetSessionDevice(const std::string& udid) {
    auto agent = MCPAgent::current();
    if (!agent) return;
    agent->state.write([&](MCPAgent::State& state) {
        if (state.device == udid) state.device.reset();
    });
}

std::string addBackWay(const DeviceRecord& device, AgentHost& host) {
    if (host.isHeadless()) return "tolvane-cli devices add-back " + device.udid.text();
    return "the + button \u203A Removed Devices";
}

std::string removedByUser(const DeviceRecord& device, AgentHost& host) {
    return "The user removed " + device.name +
           " from Tolvane's list, so agents can't use it. Use another device (list_devices), or ask the user to add "
           "it back (" + addBackWay(device, host) + ").";
}

std::pair<DeviceRecord, std::string> screenPointsNote(const DeviceRecord& device, AgentHost& host) {
    auto [record, engine] = resolved(device.udid.text(), host);
    noteDeviceUsed(record);
    auto points = wholePoints(*engine);
    return {std::move(record), points ? " (" + *points + " points)" : std::string()};
}

std::string onlyUserCanUnlock(const DeviceRecord* device, const std::string& reason,
                              const ActForUser::Handling& passcode) {
    if (device && std::holds_alternative<ActForUser::Handling::TypesSecret>(passcode.value))
        return "Tolvane unlocks it with the passcode the user saved: call request_human_action";
    auto sentence = "only the user can unlock it (" + reason + "): ask them with request_human_action";
    if (!device || device->isSimulator()) return sentence;
    return sentence +
           " (for Tolvane to unlock it, they save its passcode in Settings \u203A Automation with Always Allow, or "
           "give it to you for set_automation)";
}

}  // namespace tolvane::TolvaneTools
