// set_automation: with the user's consent, an agent saves a device's passcode
// for Tolvane and sets how far Tolvane may act for the user. It changes
// stored settings only and sends nothing to any device.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/ActForUser.h"
#include "devices/DeviceRecord.h"
#include "foundation/HostWords.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "handoffs/HandoffHandlers.h"
#include "handoffs/SetAutomationTool.h"
#include "logging/Log.h"
#include "mcp/MCPServer.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// Letting Tolvane type a passcode or answer prompts for agents is the user's
// call: it goes ahead only where the dispatcher had a gate to ask, never
// where nobody could be asked. Switching it off needs nobody.
void requireAutomationGate(const ToolContext& context) {
    const auto server = context.server.lock();
    if (!server || !server->toolGate)
        throw TolvaneError::refusal(ToolErrorCode::notApproved,
                                    "letting Tolvane act for the user needs the user's approval, and Tolvane has no "
                                    "way to ask for it here. Ask the user to set it in Tolvane's "
                                    TOLVANE_AUTOMATION_SETTINGS_PATH ".");
}

// What set_automation is given.
struct SetAutomationArguments {
    std::optional<std::string> device;
    std::string passcode;  // as given, empty when none
    std::optional<std::string> mode;
    static SetAutomationArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("passcode", arguments).value_or(""),
                stringArgument("mode", arguments)};
    }
};

// What a call asks for: the passcode to save (empty for none) and the mode.
struct AutomationRequest {
    std::string passcode;
    std::optional<ActForUserMode> mode;

    // Only switching the automation off goes ahead without the user.
    bool needsApproval() const { return !passcode.empty() || mode != ActForUserMode::alwaysAsk; }
};

AutomationRequest automationRequest(const SetAutomationArguments& arguments) {
    AutomationRequest request;
    request.passcode = text::trimmedLineBreaks(arguments.passcode);
    const auto& given = arguments.mode;
    // Set in place: made by a conditional expression, g++ 12 at -O2 wrongly
    // warns that it may be read unset.
    if (given) request.mode = actForUserModeFromToken(*given);
    if (request.passcode.empty() && !request.mode)
        throw TolvaneError("Give passcode (the one the user gave you) or mode", ToolErrorCode::invalidArguments, false);
    return request;
}

// The device whose passcode is saved: one that has a passcode.
DeviceRecord passcodeDevice(const std::optional<std::string>& name, AgentHost& host) {
    auto record = device(name, false, host);
    if (record.isSimulator())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    record.name + " is a simulator: it has no passcode, so nothing was saved.");
    return record;
}

}  // namespace

bool setAutomationCheck(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SetAutomationArguments::read(json);
    const auto request = automationRequest(arguments);
    if (!request.passcode.empty()) passcodeDevice(arguments.device, *context.host);
    return request.needsApproval();
}

std::string automationAnswer(ActForUserMode mode, const std::optional<DeviceRecord>& device,
                             std::optional<bool> locked) {
    const std::string opening = device ? "Saved " + device->name +
                                             "'s passcode in " TOLVANE_KEYRING
                                             " (Tolvane never shows it). "
                                       : "";
    if (mode == ActForUserMode::alwaysAsk)
        return opening + "Settings › Automation is Always Ask Me: request_human_action asks the user again.";
    std::string text = opening + "Settings › Automation is " +
                       (mode == ActForUserMode::alwaysAllow ? "Always Allow" : "Allow Until Tolvane Quits") +
                       ": request_human_action unlocks a device with its saved passcode, and you answer the system "
                       "prompts it hands back (handle_alert); Face ID, Touch ID and purchases stay the user's.";
    if (device && locked == std::optional<bool>(true))
        text += " " + device->name + " is locked: call request_human_action to unlock it.";
    return text + " Tell the user it's on; they turn it off in Tolvane's " TOLVANE_AUTOMATION_SETTINGS_PATH
                  ", or you do with mode=always_ask if they ask.";
}

std::vector<MCPContent> setAutomation(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SetAutomationArguments::read(json);
    auto& host = *context.host;
    const auto request = automationRequest(arguments);
    if (request.needsApproval()) requireAutomationGate(context);

    const auto store = ActForUser::shared();
    std::optional<DeviceRecord> saved;
    if (!request.passcode.empty()) {
        auto record = passcodeDevice(arguments.device, host);
        store->savePasscode(request.passcode, record.udid.text(), record.name);
        Log::info("act for user: an agent saved the passcode for " + record.logTag());
        saved = std::move(record);
    }
    const auto chosen = request.mode.value_or(ActForUserMode::alwaysAllow);
    store->setMode(chosen);
    const auto locked = saved ? host.isLocked(*saved) : std::nullopt;
    return {MCPContent::makeText(automationAnswer(chosen, saved, locked))};
}

}  // namespace tolvane::TolvaneTools
