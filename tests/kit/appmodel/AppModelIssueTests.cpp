// Device issues and recovery: the one issue shown for a device, issues
// reported once, when a mirror counts as stopped, reconnecting and trying a
// newer OS, and the watchers that restart the session of a locked device
// (asking devicectl about the lock, as the stand-in answers it) or of a
// watch or Apple TV out of reach, on the model's manual clock.
#include "AppModelLifecycleHarness.h"
#include "StandInSimulators.h"

#include "appmodel/TroubleWatchService.h"
#include "devices/DeviceIssue.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

EngineStatus issuesStatus(EngineStatus::Phase phase, std::optional<DeviceIssue> issue = std::nullopt, std::string message = "",
                      bool inputReady = false) {
    return EngineStatus(phase, std::move(message), inputReady, "", "", std::move(issue));
}

const EngineStatus issuesStreaming = issuesStatus(EngineStatus::Phase::streaming, std::nullopt, "Streaming", true);

struct AppModelIssuesFixture : AppModelLifecycleFixture {
    // devicectl, for the unlock watcher's questions.
    StandInSimulators standIn;
    std::vector<std::string> reported;  // "UDID case"
    std::vector<std::string> features;

    // The registry finds every device it checks again as it was: connected,
    // paired, trusted.
    void adjustSources(DeviceRegistry::Sources& sources) override {
        sources.runProbe = [](const std::string&) { return *lifecyclePhone("", "").probe; };
    }
    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        model->deviceIssueReported = [this](const DeviceIssue& issue, const DeviceRecord& device) {
            reported.push_back(device.udid.text() + " " + std::string(rawValue(issue.kind())));
        };
        model->featureUsed = [this](const std::string& name) { features.push_back(name); };
        MainQueue::drain();  // this thread is the main thread
    }

    bool serveUntil(const std::function<bool()>& done) { return MainQueue::runUntil(done, std::chrono::seconds(30)); }

    // Puts the device on the list and opens its session; its engine's first
    // report (enginesStartAs) has arrived when this returns.
    void mirror(const DeviceRecord& device) {
        registry->store(device);
        ASSERT_TRUE(model->session(device));
        const auto expected = enginesStartAs.value_or(EngineStatus::idle());
        ASSERT_TRUE(serveUntil([&] {
            const auto found = model->sessions().find(device.udid.text());
            return found != model->sessions().end() && found->second->status().get() == expected;
        }));
    }
    // Tells the device's current engine's status to its session.
    void report(const std::string& udid, const EngineStatus& status) {
        engines.at(udid).back()->report(status);
        ASSERT_TRUE(serveUntil([&] { return model->sessions().at(udid)->status().get() == status; }));
    }
    bool watching(const std::string& udid) const { return model->troubleWatch().watchers.contains(udid); }
    // The device's newest session, if any, shows what its engine reported
    // since it started.
    bool settled(const std::string& udid) {
        const auto found = model->sessions().find(udid);
        if (found == model->sessions().end()) return true;
        const auto& engine = engines.at(udid).back();
        return engine->starts >= 1 && found->second->status().get() == engine->status();
    }
    // Lets the device's watcher sleep, moves the clock on by `by`, and serves
    // the main queue until the watcher sleeps again (with a session it
    // restarted reporting) or has ended.
    void pass(const std::string& udid, std::chrono::seconds by) {
        ASSERT_TRUE(serveUntil([&] { return clock->sleepers() >= 1 || !watching(udid); }));
        ASSERT_TRUE(watching(udid)) << "the watcher ended";
        clock->advance(by);
        ASSERT_TRUE(serveUntil([&] { return (clock->sleepers() >= 1 || !watching(udid)) && settled(udid); }));
    }
    std::size_t lockQueries(const std::string& udid) const {
        std::size_t asked = 0;
        for (const auto& words : standIn.invocations())
            if (words.size() > 4 && words[0] == "devicectl" && words[3] == "lockState" &&
                std::find(words.begin(), words.end(), udid) != words.end())
                ++asked;
        return asked;
    }
};

}  // namespace

TEST_F(AppModelIssuesFixture, TheIssueShownIsNoneWhileTheSessionTakesInputThenTheRecordsThenTheSessions) {
    struct Case {
        const char* name;
        bool session;
        std::optional<EngineStatus> status;
        bool recordLocked;
        std::optional<DeviceIssue> shown;
    };
    const std::vector<Case> cases{
        {"taking input while the record says locked", true, issuesStreaming, true, std::nullopt},
        {"no session, the record fine", false, std::nullopt, false, std::nullopt},
        {"no session, the record locked", false, std::nullopt, true, DeviceIssue(DeviceIssue::Case::locked)},
        {"the record's issue before the session's", true, issuesStatus(EngineStatus::Phase::failed, DeviceIssue::Case::watchNotNearby),
         true, DeviceIssue(DeviceIssue::Case::locked)},
        {"the session's issue", true, issuesStatus(EngineStatus::Phase::needsAttention, DeviceIssue::Case::tvNotReachable), false,
         DeviceIssue(DeviceIssue::Case::tvNotReachable)},
        {"failed without an issue", true, issuesStatus(EngineStatus::Phase::failed, std::nullopt, "The tunnel closed."), false,
         DeviceIssue::unknown("The tunnel closed.")},
        {"connecting", true, issuesStatus(EngineStatus::Phase::connecting, std::nullopt, "Connecting"), false, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = lifecyclePhone("00008110-00" + std::to_string(10 + n), "iPhone " + std::to_string(n), 10 + n);
        ++n;
        if (c.session) {
            mirror(device);
            report(device.udid.text(), *c.status);
        }
        auto record = device;
        if (c.recordLocked) record.probe->locked = true;
        EXPECT_EQ(model->issue(record), c.shown);
    }
}

TEST_F(AppModelIssuesFixture, EachDeviceReportsEachKindOfIssueOncePerRun) {
    const auto pat = lifecyclePhone("00008110-000A", "Pat's iPhone");
    const auto sam = lifecyclePhone("00008110-000B", "Sam's iPhone", 6);
    model->trackIssue(DeviceIssue::Case::locked, pat);
    model->trackIssue(DeviceIssue::Case::locked, pat);
    model->trackIssue(DeviceIssue::Case::locked, sam);
    model->trackIssue(DeviceIssue::unknown("one message"), pat);
    model->trackIssue(DeviceIssue::unknown("another message"), pat);
    EXPECT_EQ(reported, (std::vector<std::string>{pat.udid.text() + " locked", sam.udid.text() + " locked",
                                                  pat.udid.text() + " unknown"}));
    EXPECT_TRUE(model->recorded.contains("issue " + pat.udid.text() + " locked"));
}

TEST_F(AppModelIssuesFixture, AMirrorCountsAsStoppedByTheUsersStopItsSessionAndTheSettings) {
    const auto device = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(device);
    EXPECT_TRUE(model->isMirroringStopped(device.udid.text())) << "auto-mirror off, nothing asked";
    ASSERT_TRUE(model->session(device));
    EXPECT_FALSE(model->isMirroringStopped(device.udid.text())) << "it has a session";
    model->stopSession(device.udid.text(), false);
    model->setAutoMirror(true);
    model->stopSession(device.udid.text(), false);
    EXPECT_FALSE(model->isMirroringStopped(device.udid.text())) << "auto-mirror on";
    model->setAutoMirror(false);
    model->startMirroring(device.udid.text());
    model->stopSession(device.udid.text(), false);
    EXPECT_FALSE(model->isMirroringStopped(device.udid.text())) << "its mirror was asked for";
    model->stopMirroring(device.udid.text());
    EXPECT_TRUE(model->isMirroringStopped(device.udid.text())) << "the user stopped it";
}

TEST_F(AppModelIssuesFixture, TheUsersReconnectEndsTheStopAnAgentsLeavesIt) {
    model->setAutoMirror(true);
    const auto device = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(device);
    model->select(device.udid.text());
    ASSERT_TRUE(hasSession(device.udid.text()));
    model->stopMirroring(device.udid.text());
    ASSERT_FALSE(hasSession(device.udid.text()));

    model->recheck(device.udid.text());
    EXPECT_TRUE(model->stoppedUDIDs().get().contains(device.udid.text()));
    EXPECT_FALSE(hasSession(device.udid.text()));
    EXPECT_TRUE(features.empty());

    model->reconnect(device.udid.text());
    EXPECT_FALSE(model->stoppedUDIDs().get().contains(device.udid.text()));
    EXPECT_TRUE(hasSession(device.udid.text())) << "the reconciliation opened it";
    EXPECT_EQ(made(device.udid.text()), 2u);

    // With a session, both start it anew.
    model->reconnect(device.udid.text());
    EXPECT_EQ(made(device.udid.text()), 3u);
    model->recheck(device.udid.text());
    EXPECT_EQ(made(device.udid.text()), 4u);
    EXPECT_EQ(engines[device.udid.text()][2]->stops, 1);
    EXPECT_EQ(features, (std::vector<std::string>{"reconnect", "reconnect"}));
}

TEST_F(AppModelIssuesFixture, TryingANewerOSMirrorsTheDevice) {
    auto device = lifecyclePhone("00008110-000A", "Beta iPhone");
    device.osVersion = "99.0";
    ASSERT_TRUE(device.issue(false));
    registry->store(device);
    model->select(device.udid.text());
    EXPECT_FALSE(hasSession(device.udid.text()));

    model->tryNewerOS(device.udid.text());
    EXPECT_TRUE(model->allowsNewerOS(device.udid.text()));
    EXPECT_TRUE(model->mirrorRequested().get().contains(device.udid.text()));
    EXPECT_TRUE(hasSession(device.udid.text()));
    EXPECT_EQ(features, std::vector<std::string>{"try_newer_os"});
}

TEST_F(AppModelIssuesFixture, TheSelectedSessionIsTheSelectedDevicesOnly) {
    const auto device = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(device);
    EXPECT_EQ(model->selectedSession(), nullptr);
    model->select(device.udid.text());
    EXPECT_EQ(model->selectedSession(), nullptr) << "not mirrored";
    const auto opened = model->session(device);
    EXPECT_EQ(model->selectedSession(), opened);
}

// Locked at the first question, unlocked at the second: the session is
// restarted once and the watcher ends. A second trouble report meanwhile
// starts nothing, and the issue is reported once.
TEST_F(AppModelIssuesFixture, ALockedDeviceIsAskedEvery3SecondsAndRestartedOnceWhenUnlocked) {
    enginesStartAs = issuesStatus(EngineStatus::Phase::needsAttention, DeviceIssue::Case::locked, "Unlock it");
    const auto device = lifecyclePhone("00008110-000A", "Pat's iPhone");
    standIn.setDeviceLocked(device.udid.text(), true);
    mirror(device);
    ASSERT_TRUE(watching(device.udid.text()));
    const auto watcher = model->troubleWatch().watchers.at(device.udid.text());
    model->troubleWatch().handleSessionTrouble(device.udid.text());
    EXPECT_TRUE(model->troubleWatch().watchers.at(device.udid.text()).sameTask(watcher));

    pass(device.udid.text(), std::chrono::seconds(2));
    EXPECT_EQ(lockQueries(device.udid.text()), 0u) << "the first question comes after 3 seconds";
    pass(device.udid.text(), std::chrono::seconds(1));
    EXPECT_EQ(lockQueries(device.udid.text()), 1u);
    EXPECT_EQ(made(device.udid.text()), 1u);

    standIn.setDeviceLocked(device.udid.text(), false);
    enginesStartAs = issuesStreaming;
    pass(device.udid.text(), std::chrono::seconds(3));
    EXPECT_EQ(lockQueries(device.udid.text()), 2u);
    EXPECT_FALSE(watching(device.udid.text()));
    EXPECT_EQ(made(device.udid.text()), 2u);
    EXPECT_TRUE(hasSession(device.udid.text()));
    EXPECT_EQ(reported, std::vector<std::string>{device.udid.text() + " locked"});
}

// A device that can't be asked: from then on a troubled session is
// restarted at most every 5 seconds, and the lock isn't asked about again;
// once the session has input ready the watcher ends.
TEST_F(AppModelIssuesFixture, WhenTheLockCantBeAskedATroubledSessionIsRestartedAtMostEvery5Seconds) {
    enginesStartAs = issuesStatus(EngineStatus::Phase::needsAttention, DeviceIssue::Case::locked, "Unlock it");
    const auto device = lifecyclePhone("00008110-000A", "Pat's iPhone");  // unknown to devicectl
    mirror(device);
    ASSERT_TRUE(watching(device.udid.text()));

    pass(device.udid.text(), std::chrono::seconds(3));  // 3 s: asked, failed, too soon to restart
    EXPECT_EQ(lockQueries(device.udid.text()), 1u);
    EXPECT_EQ(made(device.udid.text()), 1u);
    pass(device.udid.text(), std::chrono::seconds(3));  // 6 s
    EXPECT_EQ(made(device.udid.text()), 2u);
    pass(device.udid.text(), std::chrono::seconds(3));  // 9 s: 3 s since the restart
    EXPECT_EQ(made(device.udid.text()), 2u);
    pass(device.udid.text(), std::chrono::seconds(3));  // 12 s
    EXPECT_EQ(made(device.udid.text()), 3u);
    EXPECT_EQ(lockQueries(device.udid.text()), 1u);

    report(device.udid.text(), issuesStreaming);
    pass(device.udid.text(), std::chrono::seconds(3));
    EXPECT_FALSE(watching(device.udid.text()));
    EXPECT_EQ(made(device.udid.text()), 3u);
}

// A watch that stays out of reach: looked at every 5 seconds, restarted
// every 30 (the first no earlier than 30 seconds in), with a log line each
// time, and given up after half an hour.
TEST_F(AppModelIssuesFixture, AWatchOutOfReachIsRestartedEvery30SecondsForHalfAnHour) {
    LoggedInfo log;
    enginesStartAs = issuesStatus(EngineStatus::Phase::failed, DeviceIssue::Case::watchNotNearby, "Not nearby");
    const auto device = lifecyclePhone("00008110-000A", "Pat's Watch");
    mirror(device);
    ASSERT_TRUE(watching(device.udid.text()));
    const auto watcher = model->troubleWatch().watchers.at(device.udid.text());
    // This watcher, not the one a session restarted at its very end may
    // start for its own trouble.
    auto watches = [&] {
        const auto found = model->troubleWatch().watchers.find(device.udid.text());
        return found != model->troubleWatch().watchers.end() && found->second.sameTask(watcher);
    };

    for (int second = 5; second <= 25; second += 5) pass(device.udid.text(), std::chrono::seconds(5));
    EXPECT_EQ(made(device.udid.text()), 1u);
    pass(device.udid.text(), std::chrono::seconds(5));  // 30 s
    EXPECT_EQ(made(device.udid.text()), 2u);
    for (int second = 35; second <= 60; second += 5) pass(device.udid.text(), std::chrono::seconds(5));
    EXPECT_EQ(made(device.udid.text()), 3u);

    int second = 60;
    while (watches() && second < 1900) {
        pass(device.udid.text(), std::chrono::seconds(5));
        second += 5;
    }
    EXPECT_FALSE(watches());
    EXPECT_LE(second, 1800);
    const auto restarts = made(device.udid.text()) - 1;
    EXPECT_EQ(restarts, static_cast<std::size_t>(second / 30));
    std::size_t lines = 0;
    for (const auto& line : log.lines())
        if (line == "[" + device.logTag() + "] not nearby: trying again") ++lines;
    EXPECT_EQ(lines, restarts);
    EXPECT_EQ(reported, std::vector<std::string>{device.udid.text() + " watchNotNearby"});
}

TEST_F(AppModelIssuesFixture, AWatcherEndsWhenItsIssueChangesOrItsSessionIsGone) {
    enginesStartAs = issuesStatus(EngineStatus::Phase::failed, DeviceIssue::Case::tvNotReachable, "Not reachable");
    const auto tv = lifecyclePhone("00008110-000A", "Living Room");
    const auto other = lifecyclePhone("00008110-000B", "Den", 6);
    mirror(tv);
    mirror(other);
    ASSERT_TRUE(watching(tv.udid.text()));
    ASSERT_TRUE(watching(other.udid.text()));
    // Both watchers are paused on the clock before it moves: one that reached
    // its pause only after the move would wait for a later time that never
    // comes.
    ASSERT_TRUE(serveUntil([&] { return clock->sleepers() >= 2; }));

    // The user stops the mirror: the watcher ends at its next pass.
    model->stopMirroring(tv.udid.text());
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(serveUntil([&] { return !watching(tv.udid.text()); }));

    // Another issue than being out of reach ends it too.
    report(other.udid.text(), issuesStatus(EngineStatus::Phase::failed, DeviceIssue::Case::developerModeOff));
    ASSERT_TRUE(serveUntil([&] { return clock->sleepers() >= 1 || !watching(other.udid.text()); }));
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(serveUntil([&] { return !watching(other.udid.text()); }));
    EXPECT_EQ(made(tv.udid.text()), 1u);
    EXPECT_EQ(made(other.udid.text()), 1u);

    // A model that goes takes its watchers with it.
    report(other.udid.text(), issuesStatus(EngineStatus::Phase::failed, DeviceIssue::Case::tvNotReachable));
    ASSERT_TRUE(watching(other.udid.text()));
    ASSERT_TRUE(serveUntil([&] { return clock->sleepers() >= 1; }));
    model.reset();
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
}

TEST_F(AppModelIssuesFixture, EachDeviceReportsItsFirstConnectionOncePerRun) {
    std::vector<std::string> connected;
    model->deviceConnectedReported = [&](const DeviceRecord& device) {
        connected.push_back(device.udid.text());
    };
    model->start();
    const auto pat = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(pat);
    ASSERT_TRUE(serveUntil([&] { return !connected.empty(); }));
    auto renamed = pat;
    renamed.name = "Pat's other name";
    registry->store(renamed);
    const auto sam = lifecyclePhone("00008110-000B", "Sam's iPhone", 6);
    registry->store(sam);
    ASSERT_TRUE(serveUntil([&] { return connected.size() >= 2; }));
    MainQueue::drain();
    EXPECT_EQ(connected, (std::vector<std::string>{pat.udid.text(), sam.udid.text()}));
}
