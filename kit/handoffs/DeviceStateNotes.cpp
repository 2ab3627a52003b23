#include "handoffs/DeviceStateNotes.h"

#include <chrono>

#include <fmt/format.h>

#include "approvals/HandoffOutcome.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"
#include "mcp/ArgumentTexts.h"
#include "media/ImageDecoding.h"
#include "media/MirrorSurface.h"
#include "toolbase/ToolHelpers.h"
#include "typing/KeyboardRouting.h"

namespace tolvane::TolvaneTools {

namespace {

ListState shutDown() {
    return {"shut_down", "shut down (a tool that names it starts it)"};
}
ListState running() {
    return {"running", "running"};
}

ListState blocked(const DeviceRecord& device, const DeviceIssue& issue) {
    return {"blocked", "blocked: " + issue.label(device).english + " — " + issue.hint(device).english};
}

ListState runningUnless(const DeviceRecord& device, const std::optional<DeviceIssue>& issue) {
    return issue ? blocked(device, *issue) : running();
}

ListState simulatorState(const DeviceRecord& device, SimulatorState state,
                         const std::optional<DeviceIssue>& issue) {
    switch (state) {
        case SimulatorState::creating:
            return {"creating", "creating"};
        case SimulatorState::shutdown:
            return shutDown();
        case SimulatorState::booting:
            return {"booting", "starting"};
        case SimulatorState::shuttingDown:
            return {"shutting_down", "shutting down"};
        case SimulatorState::booted:
            break;
    }
    return runningUnless(device, issue);
}

ListState emulatorState(const DeviceRecord& device, AndroidEmulator::State state,
                        const std::optional<DeviceIssue>& issue) {
    switch (state) {
        case AndroidEmulator::State::shutdown:
            return shutDown();
        case AndroidEmulator::State::booting:
            if (!issue) return {"starting", "starting"};
            break;
        case AndroidEmulator::State::booted:
            break;
    }
    return runningUnless(device, issue);
}

// "42 s ago" up to 59 seconds, then whole minutes; a finish time after `now`
// counts as just now.
std::string age(Clock::WallTime at, Clock::WallTime now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
    if (seconds < 0) seconds = 0;
    if (seconds <= 59) return fmt::format("{} s ago", seconds);
    return fmt::format("{} min ago", seconds / 60);
}

}  // namespace

ListState listState(const DeviceRecord& device, const std::optional<DeviceIssue>& issue, bool locked) {
    if (device.simulator) return simulatorState(device, device.simulator->state, issue);
    if (device.emulator) return emulatorState(device, device.emulator->state, issue);
    if (!device.isKnown()) return {"connecting", "connecting (state not known yet)"};
    if (issue) return blocked(device, *issue);
    if (!locked) return {"ready", "ready"};
    const char* unlock = device.isAndroid() ? "PIN, pattern or password" : "Face ID or passcode";
    return {"locked",
            fmt::format("locked — only the user can unlock it ({}): ask them with request_human_action "
                        "before launch_app or open_url",
                        unlock)};
}

void requirePicture(DeviceEngine& engine, bool lossless) {
    if (lossless) {
        // The device's own error goes to the agent as it is.
        const auto png = engine.screenshotPNG();
        if (png && decodesAsImage(*png)) return;
    }
    if (const auto surface = engine.surface(); surface && surface->snapshot()) return;
    throw TolvaneError("No video from " + engine.device().name + " yet; try again in a second.");
}

std::string handoffNote(const HandoffOutcome& outcome, Clock::WallTime now) {
    using Case = HandoffOutcome::Case;
    switch (outcome.kind()) {
        case Case::finishedEarlier:
            return "The user finished your earlier request (\"" + cutToCharacters(outcome.reason(), 80) +
                   "\") " + age(outcome.at(), now) +
                   ", after your call for it ended, so nothing new was asked. Take a screenshot to check, "
                   "and call "
                   "request_human_action again if anything is left.";
        case Case::done:
            return "The user finished the action. Take a screenshot to continue.";
        case Case::unlocked:
            return "The user unlocked the device, which ended your request. Take a screenshot to continue, "
                   "and call "
                   "request_human_action again if you asked for more than unlocking it.";
        case Case::turnedOn:
            return "The user did what Tolvane's guide asked. Take a screenshot to continue.";
        case Case::timedOut:
            return "The user hasn't responded yet (timed out). You may wait longer or stop.";
        case Case::dismissed:
            return "The user dismissed your request without doing it. Ask them in your message what they "
                   "want, or "
                   "stop; call request_human_action again only if they say to.";
        case Case::deviceGone:
            return "The device went away while the user was asked (it shut down, or its connection to this "
                   "computer ended), so the request ended without anyone doing the step. Call list_devices to see "
                   "whether it is back.";
        case Case::actForUser:
        case Case::secretSaved:
            break;
    }
    return "The user lets Tolvane act for them. Take a screenshot to continue.";
}

std::optional<AccessibilityTree> currentTree(std::shared_ptr<DeviceEngine> engine, double within) {
    if (!engine || !takesComposedText(*engine)) return std::nullopt;
    Waiter<TreeRead> read;
    startTreeRead([read](TreeRead outcome) { read.resolve(std::move(outcome)); }, std::move(engine), within);
    try {
        auto outcome = read.wait();
        if (outcome.kind == TreeRead::Kind::tree) return std::move(outcome.reading);
    } catch (const CancellationError&) {
        // The caller goes on without a reading; its own next wait sees the
        // cancellation.
    }
    return std::nullopt;
}

}  // namespace tolvane::TolvaneTools
