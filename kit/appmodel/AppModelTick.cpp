// The two timers' work: every 2 seconds another try at the MCP endpoint file
// when it couldn't be written, the prompt scan, the idle release of
// real devices' mirrors, the sleep check and the idle shutdown of started
// simulators; every 10 seconds the reconnection of failed sessions.
#include <algorithm>
#include <cmath>
#include <utility>

#include "accessibility/PromptDetector.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/IdleShutdownService.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ToolCallService.h"
#include "appmodel/TroubleWatchService.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "engine/TextRecognizer.h"
#include "foundation/MainQueue.h"
#include "logging/Log.h"
#include "mcp/MCPServer.h"
#include "media/MirrorSurface.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

using TickSeconds = std::chrono::duration<double>;

// Agent activity keeps a device under prompt scanning for this long; later its screen is left
// unread until the agent acts again.
constexpr TickSeconds tickAgentWindow{120};
constexpr TickSeconds tickIdleRelease{60};
constexpr TickSeconds tickSleepGap{60};
constexpr TickSeconds tickAttemptWindow{300};
constexpr int tickMaxAttempts = 3;

bool tickStreaming(const DeviceSession& session) {
    return session.status().get().phase == EngineStatus::Phase::streaming;
}

}  // namespace

// One clock reading serves the whole pass, so the steps agree on what is idle. noticeSleep comes
// before the simulator check, so a tick that follows a sleep re-arms idleShutdownArmed_ first.
void AppModel::tick() {
    const auto now = clock_->now();
    mcp_->retryMCPEndpoint();
    scanForPrompts(now);
    checkIdle(now);
    noticeSleep(now);
    if (!idleShutdown_->checkingIdle() && !idleShutdown_->idleSimulators(now).empty()) {
        std::weak_ptr<int> alive = lifecycle().alive;
        // The pass blocks on shutdowns; it comes back to the main thread
        // for every step that reads or writes the model.
        Task<>::detached(
            [this, alive] {
                WallTime at;
                bool gone = false;
                // The time is read on the main thread after the hop, so it is current when the
                // pass starts, however long the task waited to run.
                MainQueue::sync([&] {
                    gone = alive.expired();
                    if (!gone) at = clock_->now();
                });
                if (!gone) idleShutdown_->shutDownIdleSimulators(at);
            },
            "tolvane.idle-shutdown");
    }
}

// The picture is taken here, the text is recognized on a detached task, and the result is posted
// back to the main thread, where scanningPrompts is changed.
void AppModel::scanForPrompts(WallTime now) {
    if (!autoDetectPrompts_.get()) return;
    auto& life = lifecycle();
    for (const auto& entry : sessions_) {
        const auto& udid = entry.first;
        const auto& running = *entry.second;
        if (!tickStreaming(running)) continue;
        const auto& acted = running.lastAgentAction().get();
        if (!acted || now - *acted >= tickAgentWindow) continue;
        if (life.scanningPrompts.count(udid)) continue;
        const auto surface = running.engine->surface();
        if (!surface) continue;
        auto picture = surface->snapshot();
        if (!picture) continue;
        // Marked only once a picture exists: from here the task is certain to start, and its post
        // removes the mark. Marking before the checks above would leave a device without a picture
        // marked and skipped by later ticks.
        life.scanningPrompts.insert(udid);
        const auto device = running.device().get();
        const auto size = running.frameSize().get();
        std::weak_ptr<int> alive = life.alive;
        auto recognize = recognizePromptLines;
        Task<>::detached(
            [this, alive, recognize, picture, device, size] {
                std::vector<std::string> lines;
                // A failed recognition must still reach the post below, or the device would stay
                // marked as being scanned.
                try {
                    if (recognize) lines = recognize(device.udid.text(), picture, size);
                } catch (const std::exception&) {
                    lines.clear();  // as a screen without text
                }
                MainQueue::post([this, alive, lines, device] {
                    if (alive.expired()) return;
                    lifecycle().scanningPrompts.erase(device.udid.text());
                    if (auto prompt = PromptDetector::detect(lines)) handoff_->autoDetected(*prompt, device);
                });
            },
            "tolvane.prompt-scan");
    }
}

// A mirror on screen or the setting turned off ends the releases made so far. Running tools merely
// postpone new releases and leave earlier ones as they are.
void AppModel::checkIdle(WallTime now) {
    if (shuttingDown_) return;
    if (!isHeadless && mirrorShownOnScreen && mirrorShownOnScreen()) {
        endIdleReleases();
        return;
    }
    if (!releasesCameraWhenIdle_.get()) {
        endIdleReleases();
        return;
    }
    if (MCPServer::toolsRunning() > 0) return;
    // A copy is walked, so stopSession may change sessions_ during the loop.
    const auto open = sessions_;
    for (const auto& entry : open) {
        const auto& udid = entry.first;
        const auto& running = *entry.second;
        const auto& device = running.device().get();
        if (device.isVirtual() || device.isAndroid() || device.isWatch() || device.isTV() || !device.isUSB()) continue;
        if (!tickStreaming(running)) continue;
        if (mediaRunning && mediaRunning(udid)) continue;
        // A session must itself have been live for 60 seconds, so a mirror that just opened isn't
        // released for lack of earlier use.
        const auto& live = running.liveSince().get();
        if (!live || now - *live < tickIdleRelease) continue;
        // The later of the agent's action and the last tool use counts: an action 90 seconds ago
        // and a tool used 20 seconds ago give 20, and the mirror stays. With neither, the live
        // time alone decides.
        std::optional<WallTime> used = running.lastAgentAction().get();
        if (auto tool = toolCalls_->lastToolUse.find(udid); tool != toolCalls_->lastToolUse.end())
            used = used ? std::max(*used, tool->second) : tool->second;
        if (used && now - *used < tickIdleRelease) continue;
        Log::info("[" + device.logTag() +
                  "] mirror released while idle (not on screen, unused for 60 s): the camera works");
        markIdleReleased(udid);
        stopSession(udid, false);
    }
}

// Ticks come about 2 seconds apart, so a gap of 90 seconds means the process wasn't running its
// timer. The first tick has nothing to compare with and just records its time.
void AppModel::noticeSleep(WallTime now) {
    auto& life = lifecycle();
    // Time asleep is not idleness of the started simulators.
    if (life.lastTick && now - *life.lastTick > tickSleepGap) idleShutdownArmed_ = now;
    life.lastTick = now;
}

// Restarts failed sessions of connected devices, at most three times in a row. After the third,
// the device is left alone until more than 300 seconds have passed since that attempt, and then
// the count starts again at zero.
void AppModel::watchdogTick() {
    const auto now = clock_->now();
    const auto open = sessions_;
    for (const auto& entry : open) {
        const auto& udid = entry.first;
        if (entry.second->status().get().phase != EngineStatus::Phase::failed) continue;
        auto record = registry_->device(udid);
        if (!record || !record->isConnected()) continue;
        if (troubleWatch_->watching(udid)) continue;
        RestartAttempts attempts;
        attempts.last = WallTime::min();
        if (auto found = restartAttempts_.find(udid); found != restartAttempts_.end()) attempts = found->second;
        // The comparison with min() must come first: it stands for no attempt yet, and subtracting
        // it from now would overflow.
        const bool stale = attempts.last == WallTime::min() || now - attempts.last > tickAttemptWindow;
        int count = stale ? 0 : attempts.count;
        if (count >= tickMaxAttempts) continue;
        // 10, 20 and 40 seconds before the first, second and third attempt.
        if (!stale && now - attempts.last <= TickSeconds(10.0 * std::pow(2.0, count))) continue;
        restartAttempts_[udid] = RestartAttempts{count + 1, now};
        Log::info("[" + record->logTag() + "] auto-reconnect (attempt " + std::to_string(count + 1) + ")");
        auto again = registry_->device(udid);
        if (!again || !again->isConnected() || !again->osVersion) continue;
        stopSession(udid, true);
        // Media is ended only if no new session opens; otherwise it is left to go on.
        if (!session(*again) && endDeviceMedia) endDeviceMedia(udid);
    }
}

// A failed session restarts at once instead of waiting for the next watchdogTick; sessions in
// other phases are left alone. The cleared record also lets that tick try without a wait.
void AppModel::deviceAttached(const std::string& udid) {
    if (shuttingDown_) return;
    // Attempts spent while the device was away count for nothing now.
    restartAttempts_[udid] = RestartAttempts{0, WallTime::min()};
    const auto found = sessions_.find(udid);
    if (found == sessions_.end() || found->second->status().get().phase != EngineStatus::Phase::failed) return;
    if (troubleWatch_->watching(udid)) return;
    Log::info("[" + found->second->device().get().logTag() + "] attached again: its session starts anew");
    restartSession(udid);
}

}  // namespace tolvane
