#pragma once
// Acting for the user on a device, as far as they allowed it in Settings ›
// Automation: unlocking it with the passcode they saved for it, entering a
// saved passcode or Apple Account password into the system's own prompt that
// asks for it, or telling the agent it may answer a prompt itself. One run
// looks at the device once, acts, checks that the action took, and ends in
// one outcome with a finished sentence for the agent. Saved secrets go only
// to the device: never into an outcome, a log line or a command line; one
// that was typed and didn't work is forgotten so it is never typed twice.
#include <memory>
#include <optional>
#include <string>

#include "approvals/ActForUser.h"

namespace tolvane {

class AgentHost;
struct AccessibilityTree;
class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

struct StandIn {
    enum class Case {
        did,            // unlocked, or entered a saved secret and the prompt went
        agentAnswers,   // a prompt the user lets agents answer
        needsSecret,    // Tolvane may enter a secret that isn't saved
        userOnly,       // only the user may act
        failed,         // Tolvane tried and couldn't
        nothing,        // not locked, and no prompt Tolvane knows
        mirrorStopped,  // mirroring is stopped: nothing was looked at
        unreachable,    // no running session of the device
    };
    Case kind = Case::nothing;
    // The sentence of did, agentAnswers, userOnly and failed.
    std::string text;
    // needsSecret's secret, and whether the Lock Screen (not a prompt) asks.
    SavedSecretKind secret = SavedSecretKind::passcode;
    bool locked = false;

    static StandIn did(std::string text) { return {Case::did, std::move(text)}; }
    static StandIn agentAnswers(std::string text) { return {Case::agentAnswers, std::move(text)}; }
    static StandIn needsSecret(SavedSecretKind kind, bool locked) { return {Case::needsSecret, {}, kind, locked}; }
    static StandIn userOnly(std::string text) { return {Case::userOnly, std::move(text)}; }
    static StandIn failed(std::string text) { return {Case::failed, std::move(text)}; }
    static StandIn nothing() { return {Case::nothing, {}}; }
    static StandIn mirrorStopped() { return {Case::mirrorStopped, {}}; }
    static StandIn unreachable() { return {Case::unreachable, {}}; }

    bool operator==(const StandIn&) const = default;
};

// "passcode" / "Apple Account password".
std::string kindWord(SavedSecretKind kind);

// Acts for the user on the device and answers what came of it; never throws.
// Calls for a device while its run goes on get that run's outcome; the run is
// a task of its own, so a caller that gives up doesn't cut it short.
StandIn standIn(const DeviceRecord& device, AgentHost& host);

// The steps of a run, each on the device's running engine.
// The Lock Screen path: Home, the passcode keypad, the saved passcode, the check.
StandIn unlockWithSavedPasscode(const DeviceRecord& device, const std::shared_ptr<DeviceEngine>& engine,
                                ActForUser& store);
// Whether the passcode keypad (or the system's single password field) shows.
bool passcodeKeypadShown(const std::shared_ptr<DeviceEngine>& engine);
// Puts the passcode into the keypad or field that shows; throws Untypable
// when it can't be typed safely, and the engine's errors.
void typePasscode(const std::string& passcode, const DeviceRecord& device, DeviceEngine& engine);
// The prompt path for a saved secret of a kind, into a prompt of a kind.
StandIn enterSavedSecret(SavedSecretKind kind, const std::string& promptKind, const DeviceRecord& device,
                         const std::shared_ptr<DeviceEngine>& engine, ActForUser& store);
// Whether the prompt belongs to the system, not to an app in front; the tree
// is read afresh when none is given.
bool promptIsIOSOwn(const std::shared_ptr<DeviceEngine>& engine, const AccessibilityTree* tree);
// Whether no prompt of the kind shows any more.
bool promptGone(const std::string& promptKind, DeviceEngine& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
