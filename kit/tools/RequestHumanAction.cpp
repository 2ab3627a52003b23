// request_human_action: Tolvane first acts for the user where they let it,
// then hands what is left to the user through the app's hand-off centre.
#include <nlohmann/json.hpp>

#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "tools/ActForUserHandoff.h"
#include "tools/AgentHost.h"
#include "tools/DeviceStateNotes.h"
#include "tools/ToolArguments.h"
#include "tools/ToolDevices.h"
#include "tools/ToolHandlers.h"
#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

std::vector<MCPContent> humanActionAnswer(const std::string& text) { return {MCPContent::makeText(text)}; }

std::string withNote(std::string text, const std::optional<std::string>& note) {
    return note ? text + " " + *note : text;
}

}  // namespace

std::vector<MCPContent> requestHumanAction(const nlohmann::json& arguments, const ToolContext& context) {
    auto& host = *context.host;
    // A device that reports an issue (it is locked, say) still goes to the user.
    const auto record = device(stringArgument("device", arguments), true, host);
    const auto reason = text::trimmed(stringArgument("reason", arguments).value_or(""));
    const double timeout = numberArgument("timeout_seconds", arguments).value_or(300);

    std::optional<std::string> note;
    if (ActForUser::shared()->mode() != ActForUserMode::alwaysAsk) {
        auto stage = standInOrHandOff(record, host, false, timeout);
        if (!stage.handOff) return humanActionAnswer(stage.text.value_or(""));
        note = std::move(stage.text);
    }

    const auto center = HandoffCenter::shared();
    if (!center) {
        const std::string refused = "Tolvane can't hand a step to the user in this build, so nobody was asked. Ask "
                                    "the user in your message to do it on " + record.name + ", then take a screenshot.";
        // Acting for the user may already have typed on the device (a saved
        // passcode that didn't work): then it can't be said that nothing was sent.
        if (note) throw TolvaneError(withNote(refused, note), ToolErrorCode::unsupported);
        throw TolvaneError::refusal(ToolErrorCode::unsupported, refused);
    }

    HandoffCenter::UnlockCheck unlocked;
    if (host.isLocked(record) == std::optional<bool>(true)) {
        AgentHost* hostPointer = &host;
        unlocked = [hostPointer, record]() -> std::optional<bool> {
            const auto locked = hostPointer->isLocked(record);
            if (!locked) return std::nullopt;
            return !*locked;
        };
    }
    const auto outcome =
        center->requestAndWait(record, withNote(reason.empty() ? "Action needed" : reason, note), timeout, unlocked,
                               std::nullopt);
    if (outcome.kind() == HandoffOutcome::Case::actForUser) {
        const auto stage = standInOrHandOff(record, host, true, timeout);
        if (!stage.handOff) return humanActionAnswer(stage.text.value_or(""));
        return humanActionAnswer("The user lets Tolvane act for them from now on, but " +
                                 (stage.text ? "it couldn't do this one: " + *stage.text
                                             : "it can't reach " + record.name + ".") +
                                 " Call request_human_action again to ask them.");
    }
    return humanActionAnswer(withNote(handoffNote(outcome, Clock::shared()->now()), note));
}

}  // namespace tolvane::TolvaneTools
