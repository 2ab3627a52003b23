// The watchers that recover a mirrored device on their own: a locked device
// until it is unlocked, a watch or Apple TV out of reach until it answers
// again.
//
// A watcher is a task of its own that pauses on the app's clock and reads
// the app only on the main thread, between its pauses; it holds the service
// weakly and ends at the first pass that finds the service gone.
#include "appmodel/TroubleWatchService.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "appmodel/DeviceSession.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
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

// What the watchers reach the app through: the service and the functions
// it was handed, only while `alive` holds, and only on the main thread.
struct IssuesWatchLink {
    TroubleWatchService* service;
    std::weak_ptr<int> alive;
    std::shared_ptr<Clock> clock;
    std::string udid;
    std::function<std::shared_ptr<DeviceSession>(const std::string&)> session;
    std::function<void(const std::string&)> restartSession;

    // Runs `step` with the service on the main thread; false when it is gone.
    template <class Step>
    bool onService(Step&& step) const {
        bool present = false;
        MainQueue::sync([&] {
            if (alive.expired()) return;
            present = true;
            step(*service);
        });
        return present;
    }
    // The device's session while the watcher should go on with it: there is
    // one and its status hasn't got input ready. None ends the watcher.
    std::shared_ptr<DeviceSession> watched() const {
        auto found = session(udid);
        if (!found || found->status().get().inputReady) return nullptr;
        return found;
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
        if (!link.onService([&](TroubleWatchService&) { goesOn = link.watched() != nullptr; }) || !goesOn) return;
        if (asking) {
            const auto locked = [&]() -> std::optional<bool> {
                try {
                    return DeviceCtl::isLocked(link.udid, issuesLockQueryTimeout);
                } catch (const CancellationError&) {
                    throw;
                } catch (...) {
                    // A device that can't say is restarted while in trouble instead.
                    return std::nullopt;
                }
            }();
            if (locked == false) {
                link.onService([&](TroubleWatchService&) { link.restartSession(link.udid); });
                return;
            }
            if (locked == true) continue;
        }
        if (!link.onService([&](TroubleWatchService&) {
                const auto found = link.session(link.udid);
                if (!found || !found->isInTrouble()) return;
                if (link.since(lastAttempt) < issuesUnlockRestartGap) return;
                lastAttempt = link.clock->monotonic();
                link.restartSession(link.udid);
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
        link.onService([&](TroubleWatchService& service) {
            interval = service.watchRetryInterval;
            const auto session = link.watched();
            if (!session) return;
            goesOn = true;
            if (!session->isInTrouble()) return;
            const auto issue = session->currentIssue();
            if (!issue ||
                !(issue->is(DeviceIssue::Case::watchNotNearby) || issue->is(DeviceIssue::Case::tvNotReachable))) {
                goesOn = false;
                return;
            }
            if (link.since(lastAttempt) < IssuesSeconds(interval)) return;
            lastAttempt = link.clock->monotonic();
            Log::info("[" + session->device().get().logTag() + "] not nearby: trying again");
            link.restartSession(link.udid);
        });
        if (!goesOn) return;
    }
}

}  // namespace

TroubleWatchService::TroubleWatchService(Needs needs) : needs_(std::move(needs)) {}

TroubleWatchService::~TroubleWatchService() {
    for (const auto& watcher : watchers) watcher.second.cancel();
}

void TroubleWatchService::handleSessionTrouble(const std::string& udid) {
    needs_.registry->recheck(udid);
    const auto session = needs_.session(udid);
    if (!session) return;
    const auto issue = session->currentIssue();
    if (!issue) return;
    needs_.trackIssue(*issue, session->device().get());
    if (issue->is(DeviceIssue::Case::locked))
        startWatcher(udid, true);
    else if (issue->is(DeviceIssue::Case::watchNotNearby) || issue->is(DeviceIssue::Case::tvNotReachable))
        startWatcher(udid, false);
}

void TroubleWatchService::startWatcher(const std::string& udid, bool unlock) {
    if (watchers.contains(udid)) return;
    const IssuesWatchLink link{this, alive_, needs_.clock, udid, needs_.session, needs_.restartSession};
    const double interval = watchRetryInterval;
    // The entry is stored before the watcher's own removal can run: that
    // removal comes through the main queue, after this returns.
    watchers[udid] = Task<>::detached(
        [link, unlock, interval] {
            try {
                if (unlock)
                    issuesWatchUnlock(link);
                else
                    issuesWatchReach(link, interval);
            } catch (const CancellationError&) {
            }
            MainQueue::post([link] {
                if (!link.alive.expired()) link.service->watchers.erase(link.udid);
            });
        },
        unlock ? "tolvane.unlock-watch" : "tolvane.reach-watch");
}

}  // namespace tolvane
