/*
 * Carries out the tools that select, mirror, reconnect, unpair and remove a device. A handler
 * first resolves the device argument to a record, then turns away a device the action doesn't fit,
 * and only after that has the AgentHost act, so a refusal thrown by those checks leaves the host
 * as it was. Nothing is kept here between calls: the selection, the stopped mirrors and the device
 * list belong to the host and the agent's session. Unpairing also has to pass the server's tool
 * gate before it acts.
 */
#include "devicetools/SelectionTools.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clirecords/CLIDeviceList.h"
#include "clirecords/CLIRecords.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devicetools/AndroidWiFi.h"
#include "devicetools/DeviceHandlers.h"
#include "engine/DeviceEngine.h"
#include "foundation/HostWords.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What reconnect_device is given.
struct ReconnectDeviceArguments {
    std::optional<std::string> device;
    std::optional<std::string> wifi;  // "connect" or "disconnect": an Android phone's Wi-Fi link
    bool tryNewerOS;                  // connect though its iOS is newer than Tolvane knows
    static ReconnectDeviceArguments read(const nlohmann::json& arguments) {
        // A left-out device stays empty for the look-up to resolve, while a left-out try_newer_os
        // counts as false.
        return {deviceArgument(arguments), stringArgument("wifi", arguments),
                boolArgument("try_newer_os", arguments).value_or(false)};
    }
};

std::vector<MCPContent> answer(const std::string& text) { return {MCPContent::makeText(text)}; }

// A real device doesn't count here even when it is disconnected, so the callers go on to their
// other checks for it.
bool isStoppedVirtual(const DeviceRecord& device) { return device.isVirtual() && !device.isConnected(); }

std::string startSimulatorHint(const std::string& name) {
    return "start_simulator (simulator=\"" + name + "\")";
}

std::string unpairSummary(const DeviceRecord& device) {
    // An unknown product type or OS version shows as "?", so the user still gets a full line to
    // judge by.
    return fmt::format("{} \u2014 {}, {} {}, {}", device.name, device.productType.value_or("?"), device.platformName(),
                       device.osVersion.value_or("?"), device.connectionLabel());
}

// Unpairing can't be undone from here, so it waits for the user's approval.
// With no server or no gate to ask, nobody can approve it: it is refused.
void approveUnpairing(const ToolContext& context, const DeviceRecord& device) {
    // The context holds the server weakly. Locking it once keeps it alive for as long as the gate
    // takes to answer.
    const auto server = context.server.lock();
    if (!server || !server->toolGate) {
        throw TolvaneError::refusal(ToolErrorCode::notApproved,
                                    device.name + " is unpaired only with the user's approval in Tolvane, and there "
                                                  "is no one here to ask.");
    }
    // The gate answers with a refusal or with nothing, and nothing means approved. A refusal is
    // thrown, so the caller can't go on to unpair.
    if (auto refused = server->toolGate({"unpair", unpairSummary(device)})) throw TolvaneError(*refused);
}

}  // namespace

std::string mirroringStopped(const std::string& name) {
    return "Mirroring " + name +
           " is stopped in Tolvane. If you stopped it, or the user asks you to, start_mirroring starts it again; "
           "otherwise ask the user first (they may have stopped it on purpose).";
}

std::vector<MCPContent> selectDevice(const nlohmann::json& arguments, const ToolContext& context) {
    auto& host = *context.host;
    // This look-up comes first: if it throws, neither the agent's device nor the host's selection
    // has changed.
    const auto running = deviceAndEngine(deviceArgument(arguments), host);
    const auto& record = running.first;
    // A call without a current agent changes the host's selection alone.
    if (auto agent = MCPAgent::current()) agent->setDeviceUDID(record.udid.text());
    host.select(record.udid.text());
    storeRecord(MCPCall::current(), CLIDeviceRef{record.name, record.udid.text()});
    return answer("Selected " + record.name + " (" + record.udid.text() + ").");
}

std::vector<MCPContent> stopMirroring(const nlohmann::json& arguments, const ToolContext& context) {
    auto& host = *context.host;
    const auto record = device(deviceArgument(arguments), false, host);
    if (isStoppedVirtual(record)) throw TolvaneError(record.name + " isn't running: it has no mirror to stop.");
    // Stopping twice is answered, not refused, so a repeated call does no harm and ends nothing
    // more.
    if (host.isMirroringStopped(record)) return answer("Mirroring " + record.name + " is stopped already.");
    const auto ended = host.stopMirroring(record);
    return answer(withWhatEnded(
        "Stopped mirroring " + record.name + ". It stays in Tolvane's list; start_mirroring starts it again.", ended));
}

std::vector<MCPContent> startMirroring(const nlohmann::json& arguments, const ToolContext& context) {
    auto& host = *context.host;
    const auto record = device(deviceArgument(arguments), false, host);
    host.startMirroring(record);
    const auto live = screenPointsNote(record, host);
    // The name comes from the record returned with the screen note, which is read after the start,
    // not from the one looked up before it.
    return answer("Mirroring " + live.first.name + live.second + ".");
}

std::vector<MCPContent> reconnectDevice(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ReconnectDeviceArguments::read(json);
    auto& host = *context.host;
    const auto record = device(arguments.device, false, host);
    // A wifi argument makes this a different action: it returns here, so the mirror isn't
    // reconnected and try_newer_os isn't looked at.
    if (const auto& wifi = arguments.wifi) return answer(androidWiFi(*wifi, record, host));

    if (isStoppedVirtual(record))
        throw TolvaneError(record.name + " isn't running. Call " + startSimulatorHint(record.name) + " to start it.");
    // Reconnecting doesn't override a stopped mirror. The agent is sent to start_mirroring, with
    // the advice to ask the user first.
    if (host.isMirroringStopped(record)) throw TolvaneError(mirroringStopped(record.name));
    if (arguments.tryNewerOS) {
        // The override is accepted only for a device whose present issue is a too new OS. With no
        // issue, or with another one, the call is refused before anything is reconnected.
        const auto issue = host.issue(record);
        if (!issue || !issue->is(DeviceIssue::Case::osTooNew)) {
            throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                        record.name +
                                            "'s iOS isn't newer than Tolvane knows: reconnect without try_newer_os.");
        }
        // This goes before reconnect, so that the new attempt is made with the exception already
        // in place.
        host.tryNewerOS(record);
    }
    host.reconnect(record);
    const auto live = screenPointsNote(record, host);
    return answer("Reconnected " + live.first.name + ": its mirror is live" + live.second + ".");
}

std::vector<MCPContent> unpairDevice(const nlohmann::json& arguments, const ToolContext& context) {
    auto& host = *context.host;
    const auto record = device(deviceArgument(arguments), true, host);
    // The kinds of device that have no pairing are told apart first, because each gets its own
    // explanation; the general "isn't paired" answer would mislead for them.
    if (record.isVirtual()) {
        throw TolvaneError(record.name +
                           (record.isEmulator() ? " is an Android emulator" : " is a simulator") +
                               ": only real iPhones and iPads pair with " TOLVANE_THIS_COMPUTER
                               ". remove_device takes it off the list.",
                           ToolErrorCode::unsupported, false);
    }
    if (record.isAndroidPhone()) {
        throw TolvaneError(
            record.name +
            " is an Android phone: it has no pairing with " TOLVANE_THIS_COMPUTER
            " to undo here. Its USB debugging "
            "authorizations are the phone's own (Settings \u203A Developer options \u203A Revoke USB "
            "debugging authorizations). remove_device takes it off the list.",
            ToolErrorCode::unsupported, false);
    }
    if (!host.canUnpair(record))
        throw TolvaneError(record.name + " doesn't trust " TOLVANE_THIS_COMPUTER ": it isn't paired.");

    // Approval comes after the checks above, so the user isn't asked about a device that can't be
    // unpaired, and before unpair, which can't be taken back.
    approveUnpairing(context, record);
    host.unpair(record);
    // The record dates from before the unpairing, so it still tells how the device was connected.
    // One with a USB ID stays listed as Not Trusted; one without it has left the list, and needs a
    // cable to pair again.
    if (record.usbDeviceID) {
        return answer(
            "Unpaired " + record.name +
            ": it no longer trusts " TOLVANE_THIS_COMPUTER
            ", Xcode's connection included, and stays in Tolvane's list as "
            "Not Trusted. To use it again, someone unlocks it, taps Trust and enters its passcode.");
    }
    return answer("Unpaired " + record.name +
                  ": it no longer trusts " TOLVANE_THIS_COMPUTER
                  ", Xcode's connection included, and it left Tolvane's list (it was on "
                  "Wi-Fi only). To use it again, someone plugs it into " TOLVANE_THIS_COMPUTER
                  ", unlocks it, taps Trust and enters "
                  "its passcode.");
}

std::vector<MCPContent> removeDevice(const nlohmann::json& arguments, const ToolContext& context) {
    auto& host = *context.host;
    const auto record = device(deviceArgument(arguments), true, host);
    // Noted from the record read before the removal, since the answer must say whether a running
    // simulator or emulator was shut down with it.
    const bool wasRunning = record.isVirtual() && record.isRunning();
    host.remove(record);
    // This follows the removal: if remove throws, the session keeps its device.
    forgetSessionDevice(record.udid.text());
    const auto tail = record.isVirtual()
                          ? startSimulatorHint(record.name) + " brings it back."
                          : "It stays paired, but agents can't use it until the user adds it back (" +
                                addBackWay(record, host) + ").";
    return answer("Removed " + record.name + " from Tolvane's list" + (wasRunning ? " and shut it down" : "") + ". " +
                  tail);
}

}  // namespace tolvane::TolvaneTools
