#include "appmodel/DeviceResolution.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "devices/BridgeFailureText.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceName.h"
#include "devices/SimulatorSteps.h"
#include "devicetools/SelectionTools.h"
#include "foundation/Clock.h"
#include "foundation/TolvaneError.h"

namespace tolvane::DeviceResolution {

namespace {

constexpr auto resolutionPoll = std::chrono::milliseconds(100);
constexpr int resolutionStopWaits = 1800;    // 180 s for a shutdown under way
constexpr int resolutionStartTests = 1200;   // 120 s for another caller's start
constexpr int resolutionKnownWaits = 100;    // 10 s to identify the device
constexpr int resolutionInputTests = 150;    // 15 s for the session to take input

// The model refuses in one English sentence, with no code and no flag...
[[noreturn]] void resolutionRefuse(std::string text) { throw TolvaneError(std::move(text)); }

// ...except that a device that is there but can't serve the call yet says
// so in its code, with nothing sent.
[[noreturn]] void resolutionNotReady(std::string text) {
    throw TolvaneError(std::move(text), ToolErrorCode::deviceNotReady, false);
}

// A session of a simulator that went or failed: why, and what the agent
// does next.
[[noreturn]] void resolutionSimulatorLost(const DeviceRecord& record, const std::string& why) {
    auto text = BridgeFailureText::notReady(record.name, why);
    if (!text.ends_with('.')) text += '.';
    resolutionNotReady(text + " " + SimulatorSteps::afterFailure(record.name, why));
}

// The registry's current record, else the one in hand.
DeviceRecord resolutionReread(Model& model, const DeviceRecord& held) {
    auto fresh = model.device(held.udid.text());
    return fresh ? *fresh : held;
}

// After a start or restart: the fresh record, which must be listed and connected.
DeviceRecord resolutionAfterStart(Model& model, const DeviceRecord& held) {
    auto fresh = model.device(held.udid.text());
    if (!fresh || !fresh->isConnected()) resolutionRefuse(held.name + " didn't finish starting. Try again in a moment.");
    return *fresh;
}

std::string resolutionShutDownText(Model& model, const DeviceRecord& record, const char* what) {
    std::string text = record.name + " is " + what + " that's shut down.";
    if (auto note = model.idleShutdownNote(record.udid.text())) text += " " + *note;
    return text + " Name it (device=\"" + record.name +
           "\") or call start_simulator to start it, or name another device.";
}

// A busy device or blocked input won't change while the call waits; nor
// will a lock: the session stops for it, and what comes after (a restart
// by the unlock watcher) would only show the new session's first status.
bool resolutionEndsWaitEarly(const EngineStatus& status) {
    if (status.phase == EngineStatus::Phase::failed) return true;
    if (!status.issue) return false;
    return status.issue->is(DeviceIssue::Case::busy) || status.issue->is(DeviceIssue::Case::androidInputBlocked) ||
           status.issue->is(DeviceIssue::Case::locked);
}

}  // namespace

std::string notReadyText(const DeviceIssue& issue, const DeviceRecord& device) {
    return issue.notReadyText(device);
}

namespace {

DeviceRecord resolveOnce(Model& model, const std::optional<std::string>& nameOrUDID, Clock& clock,
                         ShutDownDevice shutDown, bool again);

// 1-2. How the call names its device, and the candidate each way finds: a
// name or UDID is matched against the list; no name means the selected
// device, else the first that can be the default.
struct Naming {
    bool named;
    std::optional<DeviceRecord> (*find)(Model& model, const std::string& name, const std::vector<DeviceRecord>& records);
};

std::optional<DeviceRecord> firstWhere(const std::vector<DeviceRecord>& records,
                                       const std::function<bool(const DeviceRecord&)>& test) {
    auto found = std::find_if(records.begin(), records.end(), test);
    if (found == records.end()) return std::nullopt;
    return *found;
}

const Naming namings[] = {
    {true, [](Model&, const std::string& name, const std::vector<DeviceRecord>& records) {
         return DeviceName::device(name, records);
     }},
    {false, [](Model& model, const std::string&, const std::vector<DeviceRecord>& records) -> std::optional<DeviceRecord> {
         const auto selected = model.selectedUDID();
         if (!selected) return std::nullopt;
         return firstWhere(records,
                           [&](const DeviceRecord& record) { return record.udid.text() == *selected; });
     }},
    {false, [](Model&, const std::string&, const std::vector<DeviceRecord>& records) {
         return firstWhere(records, [](const DeviceRecord& record) { return record.canBeDefault(); });
     }},
};

DeviceRecord resolutionCandidate(Model& model, const std::optional<std::string>& nameOrUDID,
                                 const std::vector<DeviceRecord>& records) {
    const bool named = nameOrUDID && !nameOrUDID->empty();
    for (const auto& naming : namings) {
        if (naming.named != named) continue;
        if (auto found = naming.find(model, named ? *nameOrUDID : std::string(), records)) return *found;
    }
    const auto adb = model.adbStoppedNote();
    const auto note = adb ? " " + *adb : std::string();
    if (records.empty()) resolutionRefuse("No device is connected." + note);
    if (named) resolutionRefuse("No device matches \"" + *nameOrUDID + "\"." + note);
    resolutionRefuse(
        "No device is connected. Ask the user to plug in an iPhone, iPad or Android phone, or name a simulator "
        "or emulator to start it (device=\"" +
        records.front().name + "\") or call start_simulator." + note);
}

// 3-4. A restart for speed, then a shutdown under way.
DeviceRecord resolutionWaitOut(Model& model, DeviceRecord record, Clock& clock) {
    if (model.isRestarting(record.udid.text())) {
        if (auto fresh = model.waitForRestart(record)) record = *fresh;
    }
    for (int waits = 0; waits < resolutionStopWaits && model.isStopping(record.udid.text()); ++waits)
        clock.sleep(resolutionPoll);
    return resolutionReread(model, record);
}

// 5-7. A shut-down emulator or simulator, started when the call may start it.
DeviceRecord resolutionStarted(Model& model, DeviceRecord record, Clock& clock, bool startsShutDown) {
    // A running emulator that adb can't reach (its server doesn't answer or
    // doesn't list it, or its console can't be read) is told at once:
    // starting it again or waiting for its boot changes nothing.
    if (record.isEmulator() && record.isRunning() && !record.isConnected())
        if (auto issue = record.issue(model.allowsNewerOS(record.udid.text())))
            resolutionNotReady(notReadyText(*issue, record));

    if (record.isEmulator() && !record.isConnected()) {
        if (!startsShutDown) resolutionRefuse(resolutionShutDownText(model, record, "an Android emulator"));
        model.startEmulator(record.udid.text());
        return resolutionAfterStart(model, record);
    }
    if (!record.isSimulator() || record.isConnected()) return record;
    if (!startsShutDown) resolutionRefuse(resolutionShutDownText(model, record, "a simulator"));
    if (model.isStarting(record.udid.text())) {
        for (int tests = 0; tests < resolutionStartTests; ++tests) {
            auto listed = model.device(record.udid.text());
            if (listed && listed->isConnected()) break;
            if (tests + 1 < resolutionStartTests) clock.sleep(resolutionPoll);
        }
        model.waitUntilBooted(record.udid.text());
    } else {
        model.startSimulator(record.udid.text());
    }
    return resolutionAfterStart(model, record);
}

// 8-9. Identification, then an emulator restarted for a faster mirror.
DeviceRecord resolutionIdentified(Model& model, DeviceRecord record, Clock& clock) {
    for (int waits = 0; !record.isKnown(); ++waits) {
        if (waits == resolutionKnownWaits)
            resolutionRefuse(record.name + " is still connecting. Try again in a few seconds.");
        clock.sleep(resolutionPoll);
        record = resolutionReread(model, record);
    }
    if (record.isEmulator() && model.restartForSpeed(record)) {
        model.waitForRestart(record);
        record = resolutionAfterStart(model, record);
    }
    return record;
}

// An Android device whose mirror ended as it went (its program killed, its
// link dropped) and that adb lists again with nothing wrong: its old
// session would only repeat how the mirror ended, so the call starts a new
// one, once, and waits for that one's input.
bool resolutionRestarted(Model& model, const DeviceRecord& record, const SessionState& state, bool& restarted) {
    if (restarted || !record.isAndroid() || state.status.phase != EngineStatus::Phase::failed) return false;
    const auto fresh = resolutionReread(model, record);
    if (!fresh.isConnected() || fresh.issue(model.allowsNewerOS(record.udid.text()))) return false;
    restarted = model.restartFailedSession(fresh);
    return restarted;
}

// 15-16. The wait for input, and the answer.
DeviceRecord resolutionWithInput(Model& model, const DeviceRecord& record, const std::optional<std::string>& nameOrUDID,
                                 Clock& clock, ShutDownDevice shutDown, bool again) {
    std::optional<SessionState> state;
    bool restarted = false;
    for (int tests = 0; tests < resolutionInputTests; ++tests) {
        state = model.sessionState(record.udid.text());
        if (state) {
            if (state->status.inputReady && state->showsPicture) break;
            // The new session has the whole wait to take input.
            if (resolutionRestarted(model, record, *state, restarted)) {
                tests = -1;
                continue;
            }
            if (resolutionEndsWaitEarly(state->status)) break;
        }
        // The device's own record may tell of a problem the session met
        // (a lock found as it connected): the model stops the session for
        // it, whatever had started the session, and nothing better comes
        // in the rest of the wait.
        const auto fresh = resolutionReread(model, record);
        if (auto issue = fresh.issue(model.allowsNewerOS(record.udid.text())))
            resolutionNotReady(notReadyText(*issue, fresh));
        // Gone while the call waited (a simulator whose program ended, a
        // phone unplugged): nothing will take the input, so the call is
        // resolved anew as if it came now, which starts a named simulator
        // again or says the device is shut down. Once only: a device that
        // goes again is told as gone.
        if (!fresh.isConnected()) {
            if (!again) return resolveOnce(model, nameOrUDID, clock, shutDown, true);
            if (record.isSimulator()) resolutionSimulatorLost(record, "The simulator shut down");
            resolutionNotReady(BridgeFailureText::notReady(record.name, "device is not connected"));
        }
        if (tests + 1 < resolutionInputTests) clock.sleep(resolutionPoll);
    }

    if (state && state->status.inputReady) return resolutionReread(model, record);
    if (state && state->status.issue) resolutionNotReady(notReadyText(*state->status.issue, record));
    if (!state || state->status.phase == EngineStatus::Phase::idle) {
        // A session that never began connecting has no status worth
        // repeating ("Idle"): what is known is that nothing started, and why
        // when adb is away.
        const auto adb = model.adbStoppedNote();
        resolutionNotReady(BridgeFailureText::notReady(
                               record.name, "its mirror didn't start within " +
                                                std::to_string(resolutionInputTests * resolutionPoll.count() / 1000) +
                                                " seconds") +
                           ". " + (adb ? *adb : std::string("Try again in a few seconds.")));
    }
    if (record.isSimulator() && state->status.phase == EngineStatus::Phase::failed)
        resolutionSimulatorLost(record, state->status.message);
    resolutionNotReady(BridgeFailureText::notReady(record.name, state->status.message));
}

// `again`: this resolution follows one whose device went away while it
// waited for input.
DeviceRecord resolveOnce(Model& model, const std::optional<std::string>& nameOrUDID, Clock& clock,
                         ShutDownDevice shutDown, bool again) {
    const bool startsShutDown = nameOrUDID && !nameOrUDID->empty() && shutDown == ShutDownDevice::start;
    auto record = resolutionCandidate(model, nameOrUDID, model.devices());
    record = resolutionWaitOut(model, record, clock);
    record = resolutionStarted(model, record, clock, startsShutDown);
    record = resolutionIdentified(model, record, clock);

    // 10-11. Readiness, then the user's stop (a problem is told first).
    if (auto issue = record.issue(model.allowsNewerOS(record.udid.text())))
        resolutionNotReady(notReadyText(*issue, record));
    if (model.isMirroringStopped(record.udid.text()))
        resolutionRefuse(TolvaneTools::mirroringStopped(record.name));

    // 12-14. The use, then the session.
    model.markUse(record);
    if (!model.openSession(record))
        resolutionRefuse("Cannot start a mirror for " + record.name + ". The device must be connected.");
    return resolutionWithInput(model, record, nameOrUDID, clock, shutDown, again);
}

}  // namespace

DeviceRecord resolve(Model& model, const std::optional<std::string>& nameOrUDID, Clock& clock,
                     ShutDownDevice shutDown) {
    return resolveOnce(model, nameOrUDID, clock, shutDown, false);
}

}  // namespace tolvane::DeviceResolution
