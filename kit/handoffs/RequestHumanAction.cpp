// request_human_action: Tolvane first acts for the user where they let it,
// then hands what is left to the user through the app's hand-off centre.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/HostWords.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "handoffs/ActForUserHandoff.h"
#include "handoffs/DeviceStateNotes.h"
#include "handoffs/HandoffHandlers.h"
#include "handoffs/LockScreen.h"
#include "toolbase/AgentHost.h"
#include "toolbase/DrivenDevices.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What request_human_action is given.
struct RequestHumanActionArguments {
    std::optional<std::string> device;
    std::string reason;  // what the user is asked to do, as the agent worded it
    std::optional<double> timeoutSeconds;
    static RequestHumanActionArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("reason", arguments).value_or(""),
                numberArgument("timeout_seconds", arguments)};
    }
};

std::vector<MCPContent> humanActionAnswer(const std::string& text) { return {MCPContent::makeText(text)}; }

// Agents may send any number: the wait takes 0 to 3600 seconds, 300 when
// none (or no usable number) is given.
double humanActionTimeout(std::optional<double> seconds) {
    if (!seconds || std::isnan(*seconds)) return 300;
    return std::clamp(*seconds, 0.0, 3600.0);
}

std::string withNote(std::string text, const std::optional<std::string>& note) {
    return note ? text + " " + *note : text;
}

}  // namespace

// What tells that the user did the step by themselves: a device that was
// locked unlocked, or, once Home failed to, its Lock Screen gone. None when
// only the user's done ends the request.
static HandoffCenter::UnlockCheck unlockWatch(const DeviceRecord& record, AgentHost& host, bool wasLocked,
                                       bool homeFailed) {
    AgentHost* hostPointer = &host;
    if (wasLocked) {
        return [hostPointer, record]() -> std::optional<bool> {
            const auto locked = hostPointer->isLocked(record);
            if (!locked) return std::nullopt;
            return !*locked;
        };
    }
    if (homeFailed && host.runningEngine(record.udid.text())) {
        return [hostPointer, record]() -> std::optional<bool> {
            const auto engine = hostPointer->runningEngine(record.udid.text());
            if (!engine) return std::nullopt;
            const auto shown = engine->lockScreenShown();
            if (!shown) return std::nullopt;
            return !*shown;
        };
    }
    return {};
}

std::vector<MCPContent> requestHumanAction(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = RequestHumanActionArguments::read(json);
    auto& host = *context.host;
    // A device that reports an issue (it is locked, say) still goes to the user.
    const auto record = device(arguments.device, true, host);
    const auto reason = text::trimmed(arguments.reason);
    const double timeout = humanActionTimeout(arguments.timeoutSeconds);

    // A Lock Screen that no passcode locks needs nobody: Home opens it.
    std::optional<std::string> note;
    bool homeFailed = false;
    if (auto engine = host.isMirroringStopped(record) ? nullptr : host.runningEngine(record.udid.text())) {
        const auto opened = openLockScreen(record, *engine);
        if (opened == std::optional<bool>(true))
            return humanActionAnswer(
                record.name +
                " showed its Lock Screen, which no passcode locked (none is set, or Face ID or Touch ID had unlocked "
                "it), so Tolvane pressed Home and opened it without asking the user. Take a screenshot to continue, "
                "and call request_human_action again if you asked for more than opening it. Such a Lock Screen opens "
                "with press_button home.");
        if (!opened) {
            homeFailed = true;
            note = record.name +
                   " needs no passcode, but Home didn't open its Lock Screen: swipe up from the bottom of its screen, "
                   "or press Home (its Home button, or Home in Tolvane).";
        }
    }

    if (!homeFailed && ActForUser::shared()->mode() != ActForUserMode::alwaysAsk) {
        auto stage = standInOrHandOff(record, host, false, timeout);
        if (!stage.handOff) return humanActionAnswer(stage.text.value_or(""));
        note = std::move(stage.text);
    }

    const auto center = HandoffCenter::shared();
    if (!center) {
        const std::string refused = "Tolvane can't hand a step to the user in this build, so nobody was asked. Ask "
                                    "the user in your message to do it on " + record.name + ", then take a screenshot.";
        // Home may have been pressed, or a saved passcode that didn't work
        // typed: then it can't be said that nothing was sent.
        if (note) throw TolvaneError(withNote(refused, note), ToolErrorCode::unsupported);
        throw TolvaneError::refusal(ToolErrorCode::unsupported, refused);
    }

    const bool wasLocked = host.isLocked(record) == std::optional<bool>(true);
    const auto unlocked = unlockWatch(record, host, wasLocked, homeFailed);
    // With nobody to press done, a hand-off ends only by its time-out; one
    // that watches the device for the step (an unlock) can still end well.
    if (!unlocked && !host.canAskUser()) {
        const std::string refused =
            "Tolvane runs headless with no terminal to answer in and no notification service, so nobody can take "
            "a step for you and nobody was asked. Ask the user in your message to do it on " + record.name +
            ", then take a screenshot.";
        if (note) throw TolvaneError(withNote(refused, note), ToolErrorCode::unsupported);
        throw TolvaneError::refusal(ToolErrorCode::unsupported, refused);
    }
    const auto outcome =
        center->requestAndWait(record, withNote(reason.empty() ? "Action needed" : reason, note), timeout, unlocked,
                               std::nullopt);
    if (outcome.kind() == HandoffOutcome::Case::deviceGone)
        throw lostDeviceRefusal(record, "while the user was asked to act on it, so the request ended without "
                                        "anyone doing the step");
    if (outcome.kind() == HandoffOutcome::Case::actForUser) {
        const auto stage = standInOrHandOff(record, host, true, timeout);
        if (!stage.handOff) return humanActionAnswer(stage.text.value_or(""));
        return humanActionAnswer("The user lets Tolvane act for them from now on, but " +
                                 (stage.text ? "it couldn't do this one: " + *stage.text
                                             : "it can't reach " + record.name + ".") +
                                 " Call request_human_action again to ask them.");
    }
    auto answer = withNote(handoffNote(outcome, Clock::shared()->now()), note);
    if (wasLocked) {
        using Case = HandoffOutcome::Case;
        if (outcome.kind() == Case::unlocked && !host.isMirroringStopped(record))
            if (const auto engine = host.runningEngine(record.udid.text()))
                if (openLockScreen(record, *engine) == std::optional<bool>(true))
                    answer += " Its Lock Screen still showed, so Tolvane pressed Home to open it.";
        const bool hintable = outcome.kind() == Case::unlocked || outcome.kind() == Case::done ||
                              outcome.kind() == Case::timedOut;
        if (hintable && !record.isSimulator() &&
            !std::holds_alternative<ActForUser::Handling::TypesSecret>(
                ActForUser::shared()->handling("passcode", record.udid.text()).value))
            answer += " Tolvane can unlock " + record.name +
                      " for the user next time: offer them to save its passcode in Tolvane's "
                      TOLVANE_AUTOMATION_SETTINGS_PATH " and pick Always Allow, or, if they give you the passcode and agree, call set_automation.";
    }
    return humanActionAnswer(answer);
}

}  // namespace tolvane::TolvaneTools
