// What is wrong with a device, putting a device back into service when the
// user or an agent asks, and the watchers that recover a mirrored device on
// their own: a locked device until it is unlocked, a watch or Apple TV out
// of reach until it answers again.
//
// A watcher is a task of its own that pauses on the model's clock and reads
// the model only on the main thread, between its pauses; it holds the model
// weakly and ends at the first pass that finds the model gone.
#include <algorithm>
#include <chrono>

#include "appmodel/AppModel.h"

#include "android/ScrcpyConnection.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/DeviceSession.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

namespace {

using IssuesSeconds = std::chrono::duration<double>;

// How long a watcher looks after its device before it gives up.
constexpr IssuesSeconds issuesWatchLimit{1800};
// The unlock watcher's pause, its lock query's time-out, and the least time
// between two of its restarts once the query fails.
constexpr IssuesSeconds issuesUnlockPause{3};
constexpr double issuesLockQueryTimeout = 10;
constexpr IssuesSeconds issuesUnlockRestartGap{5};
// The reachability watcher looks at least this often.
constexpr double issuesReachLongestPause = 5;

std::chrono::nanoseconds issuesDuration(IssuesSeconds seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(seconds);
}

// What the watchers reach the model through: the model itself only while
// `alive` holds, and only on the main thread.
struct IssuesWatchLink {
    AppModel* model;
    std::weak_ptr<int> alive;
    std::shared_ptr<Clock> clock;
    std::string udid;

    // Runs `step` with the model on the main thread; false when the model is gone.
    template <class Step>
    bool onModel(Step&& step) const {
        bool present = false;
        MainQueue::sync([&] {
            if (alive.expired()) return;
            present = true;
            step(*model);
        });
        return present;
    }
    // The device's session while the watcher should go on with it: there is
    // one and its status hasn't got input ready. None ends the watcher.
    static std::shared_ptr<DeviceSession> watched(AppModel& model, const std::string& udid) {
        const auto found = model.sessions().find(udid);
        if (found == model.sessions().end() || found->second->status().get().inputReady) return nullptr;
        return found->second;
    }
    IssuesSeconds since(Clock::Instant then) const { return clock->monotonic() - then; }
};

// Asks the device about its lock every 3 seconds while it answers, and
// restarts its session the moment it is found unlocked. Once the query
// fails it only restarts a troubled session, at most every 5 seconds.
void issuesWatchUnlock(const IssuesWatchLink& link) {
    const auto deadline = link.clock->monotonic() + issuesDuration(issuesWatchLimit);
    auto lastAttempt = link.clock->monotonic();
    bool asking = true;
    while (link.clock->monotonic() < deadline) {
        link.clock->sleep(issuesDuration(issuesUnlockPause));
        bool goesOn = false;
        if (!link.onModel([&](AppModel& model) { goesOn = IssuesWatchLink::watched(model, link.udid) != nullptr; }) ||
            !goesOn)
            return;
        if (asking) {
            std::optional<bool> locked;
            try {
                locked = DeviceCtl::isLocked(link.udid, issuesLockQueryTimeout);
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                // A device that can't say is restarted while in trouble instead.
            }
            if (locked == false) {
                link.onModel([&](AppModel& model) { model.restartSession(link.udid); });
                return;
            }
            if (locked == true) continue;
        }
        if (!link.onModel([&](AppModel& model) {
                const auto found = model.sessions().find(link.udid);
                if (found == model.sessions().end() || !found->second->isInTrouble()) return;
                if (link.since(lastAttempt) < issuesUnlockRestartGap) return;
                lastAttempt = link.clock->monotonic();
                model.restartSession(link.udid);
            }))
            return;
        asking = false;
    }
}

// Restarts the session of a watch or Apple TV out of reach every
// watchRetryInterval seconds, looking at it at least every 5 seconds, while
// that is its issue.
void issuesWatchReach(const IssuesWatchLink& link, double interval) {
    const auto deadline = link.clock->monotonic() + issuesDuration(issuesWatchLimit);
    auto lastAttempt = link.clock->monotonic();
    while (link.clock->monotonic() < deadline) {
        link.clock->sleep(issuesDuration(IssuesSeconds(std::min(interval, issuesReachLongestPause))));
        bool goesOn = false;
        link.onModel([&](AppModel& model) {
            interval = model.watchRetryInterval;
            const auto session = IssuesWatchLink::watched(model, link.udid);
            if (!session) return;
            goesOn = true;
            if (!session->isInTrouble()) return;
            const auto issue = session->currentIssue();
            if (!issue || !(issue->is(DeviceIssue::Case::watchNotNearby) || issue->is(DeviceIssue::Case::tvNotReachable))) {
                goesOn = false;
                return;
            }
            if (link.since(lastAttempt) < IssuesSeconds(interval)) return;
            lastAttempt = link.clock->monotonic();
            Log::info("[" + session->device().get().logTag() + "] not nearby: trying again");
            model.restartSession(link.udid);
        });
        if (!goesOn) return;
    }
}

}  // namespace

bool AppModel::isMirroringStopped(const std::string& udid) const {
    if (stoppedUDIDs_.get().contains(udid)) return true;
    if (sessions_.contains(udid) || autoMirror_.get()) return false;
    return !mirrorRequested_.get().contains(udid);
}

std::optional<DeviceIssue> AppModel::issue(const DeviceRecord& device) const {
    const auto found = sessions_.find(device.udid);
    const DeviceSession* session = found == sessions_.end() ? nullptr : found->second.get();
    if (session && session->acceptsInput()) return std::nullopt;
    if (auto own = device.issue(allowsNewerOS(device.udid))) return own;
    if (!session) return mirrorServerIssue(device);
    return session->currentIssue();
}

std::optional<DeviceIssue> AppModel::mirrorServerIssue(const DeviceRecord& device) {
    // An Android device is mirrored and driven through the screen-mirroring
    // server, whose file Linux builds can't ship: without it the device
    // can't be used at all, which it says before a session tries it.
    if (!device.isAndroid()) return std::nullopt;
    const auto serial = device.androidSerial();
    if (!serial || ScrcpyConnection::serverJarURL(*serial)) return std::nullopt;
    return DeviceIssue::unknown(ScrcpyConnection::missingServerText());
}

bool AppModel::allowsNewerOS(const std::string& udid) const { return allowedNewerOS_.get().contains(udid); }

// The issue's case stands for it: what it carries is never reported.
void AppModel::trackIssue(const DeviceIssue& issue, const DeviceRecord& device) {
    const auto key = "issue " + device.udid + " " + std::string(rawValue(issue.kind()));
    if (!recorded.insert(key).second) return;
    if (deviceIssueReported) deviceIssueReported(issue, device);
}

void AppModel::tryNewerOS(const std::string& udid) {
    if (featureUsed) featureUsed("try_newer_os");
    allowedNewerOS_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
    mirrorRequested_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
    reconcileDevices();
}

void AppModel::reconnect(const std::string& udid) {
    if (featureUsed) featureUsed("reconnect");
    stoppedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    recheck(udid);
}

void AppModel::recheck(const std::string& udid) {
    registry_->recheck(udid);
    if (sessions_.contains(udid))
        restartSession(udid);
    else
        reconcileDevices();
}

std::shared_ptr<DeviceSession> AppModel::selectedSession() const {
    const auto& selected = selectedUDID_.get();
    if (!selected) return nullptr;
    const auto found = sessions_.find(*selected);
    return found == sessions_.end() ? nullptr : found->second;
}

void AppModel::handleSessionTrouble(const std::string& udid) {
    registry_->recheck(udid);
    const auto found = sessions_.find(udid);
    if (found == sessions_.end()) return;
    const auto issue = found->second->currentIssue();
    if (!issue) return;
    trackIssue(*issue, found->second->device().get());
    if (issue->is(DeviceIssue::Case::locked))
        startTroubleWatcher(udid, true);
    else if (issue->is(DeviceIssue::Case::watchNotNearby) || issue->is(DeviceIssue::Case::tvNotReachable))
        startTroubleWatcher(udid, false);
}

void AppModel::startTroubleWatcher(const std::string& udid, bool unlock) {
    if (unlockWatchers.contains(udid)) return;
    const IssuesWatchLink link{this, lifecycle().alive, clock_, udid};
    const double interval = watchRetryInterval;
    // The entry is stored before the watcher's own removal can run: that
    // removal comes through the main queue, after this returns.
    unlockWatchers[udid] = Task<>::detached(
        [link, unlock, interval] {
            try {
                if (unlock)
                    issuesWatchUnlock(link);
                else
                    issuesWatchReach(link, interval);
            } catch (const CancellationError&) {
            }
            MainQueue::post([link] {
                if (!link.alive.expired()) link.model->unlockWatchers.erase(link.udid);
            });
        },
        unlock ? "tolvane.unlock-watch" : "tolvane.reach-watch");
}

}  // namespace tolvane
