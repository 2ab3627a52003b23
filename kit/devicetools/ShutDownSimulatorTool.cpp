#include "devicetools/ShutDownSimulatorTool.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "android/AndroidList.h"
#include "clirecords/CLIDeviceList.h"
#include "clirecords/CLIRecords.h"
#include "devices/BridgeFailureText.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "devicetools/DeviceHandlers.h"
#include "devicetools/StartSimulatorTool.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What shut_down_simulator is given.
struct ShutDownSimulatorArguments {
    std::optional<std::string> device;
    bool deleting;  // delete the simulator rather than shut it down
    static ShutDownSimulatorArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), boolArgument("delete", arguments).value_or(false)};
    }
};

bool callWantsData() {
    const auto call = MCPCall::current();
    return call && call->wantsData;
}

// The identifier goes to simctl or the emulator's tools as a word of their
// command line: one they would misread is never handed on.
void requirePlainIdentifier(const std::string& name, const std::string& identifier) {
    const auto hazard = nameHazard(identifier);
    if (!hazard) return;
    const char* why = "has control characters";
    if (*hazard == NameHazard::option) why = "starts with -, which reads as an option";
    if (*hazard == NameHazard::path) why = "has / or .., which reads as folders";
    throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                fmt::format("{}'s identifier \"{}\" {}, so Tolvane doesn't pass it to a command line.",
                                            name, identifier, why));
}

// A deletion takes the simulator's apps and data with it, so it goes ahead
// only when the user approves it; with no gate there is nobody to ask, and
// it doesn't happen.
void approveDeletion(const std::weak_ptr<MCPServer>& server, const std::string& summary) {
    const auto owner = server.lock();
    if (!owner || !owner->toolGate)
        throw TolvaneError::refusal(ToolErrorCode::notApproved,
                                    summary + " is still there: deleting a simulator needs the user's approval, and "
                                              "Tolvane has no way to ask for it here.");
    if (auto declined = owner->toolGate({"delete_simulator", summary + ": delete it, apps and data"}))
        throw TolvaneError(*declined);
}

std::vector<MCPContent> shutDown(const std::optional<std::string>& argument, AgentHost& host) {
    const auto record = device(argument, false, host);
    if (!record.isVirtual())
        throw TolvaneError(record.name +
                               " is a real device, not a simulator or emulator: only those shut down here. A real "
                               "device stays on; stop_mirroring lets go of it.",
                           ToolErrorCode::unsupported, false);
    // An emulator adb lists that isn't one of the user's own (another
    // user's, or one nothing tells the AVD of) is left alone, as every other
    // tool leaves it, in the words the listing gives.
    if (record.emulator && record.emulator->unidentified)
        throw TolvaneError(BridgeFailureText::notReady(record.name, *record.emulator->unidentified),
                           ToolErrorCode::unsupported, false);
    requirePlainIdentifier(record.name, record.udid.text());
    const auto ended = record.isEmulator() ? host.shutDownEmulator(record.udid.text())
                                           : host.shutDownSimulator(record.udid.text());
    return {MCPContent::makeText(withWhatEnded(record.name + " shut down.", ended))};
}

std::vector<MCPContent> deleteNamed(const std::string& argument, AgentHost& host,
                                    const std::weak_ptr<MCPServer>& server) {
    const auto simulator = deleteTarget(argument, host);
    const auto call = MCPCall::current();
    if (call) call->used.set(MCPCall::Device{simulator.name, simulator.udid.text()});

    const auto summary = simulatorLine(simulator);
    const auto listed = host.devices();
    const bool wasListed = std::any_of(listed.begin(), listed.end(), [&](const DeviceRecord& record) {
        return record.udid.text() == simulator.udid.text();
    });
    requirePlainIdentifier(simulator.name, simulator.udid.text());
    // A simulator an agent started or created is the agents' own to remove.
    if (!host.isAgentSimulator(simulator.udid.text())) approveDeletion(server, summary);

    host.deleteSimulator(simulator.udid.text());
    storeRecord(call, CLIDeviceRef{simulator.name, simulator.udid.text()});
    return {MCPContent::makeText("Deleted " + summary + ": its apps and data are gone" +
                                 (wasListed ? ", and it left Tolvane's list" : "") + ".")};
}

}  // namespace

SimulatorInfo deleteTarget(const std::string& given, AgentHost& host) {
    const auto asked = text::trimmed(given);
    if (asked.empty())
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    "Name the simulator to delete: device=its name or UDID.");

    // Every simulator counts, mirrorable or not; a UDID names one outright
    // (the refusals below tell the agent to use it), names are matched.
    const auto simulators = host.simulatorList().simulators;
    const DeviceIdentifier askedID(asked);
    for (const auto& simulator : simulators)
        if (simulator.udid == askedID) return simulator;
    const auto found = DeviceName::matching(asked, simulators).found;
    if (found.size() == 1) return found.front();
    if (found.size() > 1) {
        std::vector<std::string> summaries;
        for (const auto& simulator : found) summaries.push_back(simulatorLine(simulator));
        throw TolvaneError::refusal(ToolErrorCode::ambiguous,
                                    fmt::format("\"{}\" names {} simulators: {}. Name the one to delete by its UDID.",
                                                asked, found.size(), fmt::join(summaries, ", ")));
    }

    const auto emulators = DeviceName::matching(asked, host.androidList().emulators).found;
    if (!emulators.empty()) {
        const auto& emulator = emulators.front();
        const auto how = callWantsData()
                             ? "tolvane-cli call manage_emulator emulator=" + emulator.avdName + " action=delete"
                             : std::string("manage_emulator action=delete");
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    emulator.name + " is an Android emulator: " + how + " deletes it.");
    }

    const auto record = [&]() -> std::optional<DeviceRecord> {
        try {
            return DeviceName::device(asked, host.devices());
        } catch (const TolvaneError&) {
            // Several devices fit: none of them is the simulator, so nothing matches.
            return std::nullopt;
        }
    }();
    if (record)
        throw TolvaneError::refusal(ToolErrorCode::unsupported, record->name + " is a real device, not a simulator.");

    throw TolvaneError::refusal(ToolErrorCode::deviceNotFound,
                                "No simulator matches \"" + asked + "\". " +
                                    (callWantsData() ? "tolvane-cli simulators lists them."
                                                     : "Call list_devices with include_all_simulators=true.") +
                                    anotherAVDHomesNote(asked, host.devices()));
}

std::vector<MCPContent> shutDownSimulator(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ShutDownSimulatorArguments::read(json);
    auto& host = *context.host;
    const auto& argument = arguments.device;
    if (arguments.deleting) return deleteNamed(argument.value_or(""), host, context.server);
    return shutDown(argument, host);
}

}  // namespace tolvane::TolvaneTools
