/*
 * Turns what standIn reports about a device into a HandoffStage: a finished answer for the agent,
 * or leave to ask the user. When a secret is missing, it asks for it through the hand-off center,
 * waits, and runs standIn once more. When there was nothing to do, or mirroring is stopped, the
 * agent is told to act and the time is noted under the device's UDID, so that a repeat soon after
 * reaches the user. Those times sit in one map for the whole process, behind a lock, so all agents
 * working on a device share its entry.
 */
#include "handoffs/ActForUserHandoff.h"

#include <chrono>
#include <map>

#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/HostWords.h"
#include "foundation/Lock.h"
#include "handoffs/DeviceStateNotes.h"
#include "handoffs/StandIn.h"
#include "toolbase/AgentHost.h"

namespace tolvane::TolvaneTools {

namespace {

// The bound itself is outside: a call 119 seconds after the telling counts as the second, one at
// exactly 120 does not.
constexpr auto secondCallWindow = std::chrono::seconds(120);

// When an agent was last told to act itself, by UDID; never saved.
Protected<std::map<std::string, Clock::WallTime>>& toldAgents() {
    static Protected<std::map<std::string, Clock::WallTime>> told;
    return told;
}

// Overwrites an older time for the device, so each telling starts a new window.
void rememberTold(const DeviceRecord& device) {
    const auto now = Clock::shared()->now();
    toldAgents().write([&](std::map<std::string, Clock::WallTime>& told) { told[device.udid.text()] = now; });
}

HandoffStage answer(std::string text) { return {std::move(text), false}; }

}  // namespace

// `locked` matters only for a passcode, since the Apple Account case returns first. A locked
// device named "iPad" gives "iPad is locked. Enter it once: …".
std::string secretRequestReason(SavedSecretKind kind, const std::string& deviceName, bool locked) {
    const std::string rest = " Enter it once: Tolvane keeps it in " TOLVANE_KEYRING
                             " and enters it whenever an agent needs it. Agents never "
                             "see it.";
    if (kind == SavedSecretKind::appleAccount) return deviceName + " asks for an Apple Account password." + rest;
    return deviceName + (locked ? " is locked." : " asks for its passcode.") + rest;
}

bool isSecondCall(const DeviceRecord& device) {
    const auto now = Clock::shared()->now();
    // Lookup and erase happen under one write lock, so two calls at once can't both use up the
    // same entry.
    return toldAgents().write([&](std::map<std::string, Clock::WallTime>& told) {
        auto found = told.find(device.udid.text());
        if (found == told.end() || now - found->second >= secondCallWindow) return false;
        // Told at 0 seconds, a call at 30 goes to the user; one at 40 finds no entry and counts as
        // a first call again.
        told.erase(found);
        return true;
    });
}

void forgetToldAgentsForTesting() {
    toldAgents().write([](std::map<std::string, Clock::WallTime>& told) { told.clear(); });
}

HandoffStage standInOrHandOff(const DeviceRecord& device, AgentHost& host, bool justAllowed, double timeout) {
    const auto outcome = standIn(device, host);
    using Case = StandIn::Case;
    switch (outcome.kind) {
    case Case::did:
    case Case::agentAnswers:
        return answer(outcome.text);
    case Case::userOnly:
        // After a fresh permission the stage ends in an answer, so the user isn't asked again
        // until the agent calls once more.
        if (justAllowed)
            return answer("The user lets Tolvane act for them from now on, but this one is theirs: " + outcome.text +
                          " Call request_human_action again to ask them.");
        return {std::nullopt, true};
    case Case::failed:
        if (justAllowed)
            return answer("The user lets Tolvane act for them from now on, but it couldn't do this one: " +
                          outcome.text + " Call request_human_action again to ask them.");
        return {outcome.text, true};
    case Case::needsSecret: {
        const auto center = HandoffCenter::shared();
        if (host.isHeadless() || !center) return {std::nullopt, true};
        HandoffCenter::UnlockCheck unlocked;
        if (outcome.locked) {
            AgentHost* hostPointer = &host;
            // The check owns a copy of the record but only points to the host, which must
            // therefore outlive every call of it.
            const DeviceRecord record = device;
            unlocked = [hostPointer, record]() -> std::optional<bool> {
                const auto locked = hostPointer->isLocked(record);
                // An unknown lock state stays unknown instead of passing for locked or unlocked.
                if (!locked) return std::nullopt;
                return !*locked;
            };
        }
        const auto handed =
            center->requestAndWait(device, secretRequestReason(outcome.secret, device.name, outcome.locked), timeout,
                                   unlocked, outcome.secret);
        if (handed.kind() != HandoffOutcome::Case::secretSaved)
            return answer(handoffNote(handed, Clock::shared()->now()));
        // Runs only after a secret was saved. There is no loop: if a secret is still needed, the
        // step goes to the user.
        const auto again = standIn(device, host);
        switch (again.kind) {
        case Case::did:
        case Case::agentAnswers:
            return answer(again.text);
        case Case::userOnly:
        case Case::failed:
            return answer(again.text + " Call request_human_action again to ask the user.");
        case Case::nothing:
            return answer("The user saved their " + kindWord(outcome.secret) + " for Tolvane, and nothing on " +
                          device.name + " asks for it now. Take a screenshot to continue.");
        case Case::needsSecret:
        case Case::mirrorStopped:
        case Case::unreachable:
            return {std::nullopt, true};
        }
        return {std::nullopt, true};
    }
    case Case::nothing:
        // `justAllowed` is tested first because isSecondCall uses up the entry it finds.
        if (!justAllowed && isSecondCall(device)) return {std::nullopt, true};
        rememberTold(device);
        return answer(std::string(justAllowed ? "The user lets you act for them from now on"
                                              : "The user lets you act for them (Settings › Automation), so Tolvane "
                                                "didn't ask them") +
                      ": do it yourself with the tools. Answer permission prompts with handle_alert (Allow Paste, "
                      "VPN and profiles too); when a passcode, password or lock screen shows, call "
                      "request_human_action and Tolvane enters the one the user saved. If you can't, call "
                      "request_human_action again: the second call asks the user.");
    case Case::mirrorStopped: {
        const auto note = "Mirroring " + device.name +
                          " is stopped in Tolvane, so Tolvane can't unlock it with the saved passcode or enter a saved "
                          "password.";
        if (!justAllowed && isSecondCall(device)) return {note, true};
        rememberTold(device);
        return answer(note +
                      " If you stopped it, or the user asks you to, call start_mirroring, then request_human_action "
                      "again. Otherwise call request_human_action again to ask the user (they may have stopped it on "
                      "purpose, to use the camera).");
    }
    case Case::unreachable:
        return {std::nullopt, true};
    }
    return {std::nullopt, true};
}

}  // namespace tolvane::TolvaneTools
