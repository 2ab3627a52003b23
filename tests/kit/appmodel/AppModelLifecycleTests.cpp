// The app model's device list and sessions: which device gets a session,
// how the sessions follow the registry's list, start-up once, and a quit
// that waits for every engine to let its device go.
#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "appmodel/AppAgentHost.h"
#include "appmodel/WindowNotifications.h"
#include "build/BuildCache.h"
#include "foundation/NotificationCenter.h"
#include "updates/Updater.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST_F(AppModelLifecycleFixture, SessionsOpenOnlyForDevicesThatMayBeMirrored) {
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    auto noVersion = lifecyclePhone("00008110-000B", "New iPhone", 6);
    noVersion.osVersion.reset();
    auto locked = lifecyclePhone("00008110-000C", "Locked iPhone", 7);
    locked.probe->locked = true;
    auto shutDown = lifecycleSimulator("6B1C0F5E-0000-4000-8000-000000000001", "iPhone 17", SimulatorState::shutdown);
    auto away = lifecyclePhone("00008110-000D", "Gone iPhone", std::nullopt);

    EXPECT_TRUE(model->session(phone));
    EXPECT_EQ(model->session(phone), model->sessions().at(phone.udid.text()));  // the open one, not a new one
    EXPECT_EQ(made(phone.udid.text()), 1u);
    for (const auto* refused : {&noVersion, &locked, &shutDown, &away}) {
        SCOPED_TRACE(refused->name);
        EXPECT_FALSE(model->session(*refused));
        EXPECT_EQ(made(refused->udid.text()), 0u);
    }

    // A stopped mirror gets no session even while one is still open; the
    // open one is returned without asking about its issues again.
    auto sim = lifecycleSimulator("6B1C0F5E-0000-4000-8000-000000000002", "iPhone 17 Pro");
    registry->store(sim);
    ASSERT_TRUE(model->session(sim));
    auto simNewer = sim;
    simNewer.osVersion = "99.0";
    EXPECT_TRUE(model->session(simNewer));
    model->stopMirroring(sim.udid.text());
    EXPECT_FALSE(hasSession(sim.udid.text()));
    EXPECT_FALSE(model->session(sim));
    model->startMirroring(sim.udid.text());
    EXPECT_TRUE(hasSession(sim.udid.text()));
    EXPECT_EQ(made(sim.udid.text()), 2u);
}

TEST_F(AppModelLifecycleFixture, ReconciliationFollowsTheListAndKeepsTheSelectionValid) {
    LoggedInfo info;
    model->setAutoMirror(true);
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    auto other = lifecyclePhone("00008110-000E", "Sam's iPhone", 9);
    other.osVersion.reset();  // not described yet
    auto sim = lifecycleSimulator("6B1C0F5E-0000-4000-8000-000000000002", "iPhone 17 Pro");
    registry->store(sim);
    registry->store(phone);
    registry->store(other);

    // No selection: the first real device is chosen and, with autoMirror,
    // mirrored.
    model->reconcileDevices();
    ASSERT_EQ(model->selectedUDID().get(), phone.udid.text());
    EXPECT_TRUE(hasSession(phone.udid.text()));
    EXPECT_FALSE(hasSession(sim.udid.text()));

    // The device without a version gets its session once it has one.
    model->select(other.udid.text());
    EXPECT_FALSE(hasSession(other.udid.text()));
    other.osVersion = "27.0";
    registry->store(other);
    model->reconcileDevices();
    EXPECT_TRUE(hasSession(other.udid.text()));

    // A simulator that shuts down loses its session and its open hand-offs.
    model->select(sim.udid.text());
    ASSERT_TRUE(hasSession(sim.udid.text()));
    handoff->request(sim, "Unlock it", std::nullopt, std::nullopt, true);
    ASSERT_EQ(handoff->pending().size(), 1u);
    registry->store(lifecycleSimulator(sim.udid.text(), sim.name, SimulatorState::shutdown));
    model->reconcileDevices();
    EXPECT_FALSE(hasSession(sim.udid.text()));
    EXPECT_TRUE(handoff->pending().empty());
    EXPECT_EQ(engines[sim.udid.text()].back()->stops, 1);
    EXPECT_TRUE(lifecycleLogged(info, "] simulator stopped running"));

    // A device with a problem whose session takes no input is stopped.
    auto lockedPhone = phone;
    lockedPhone.probe->locked = true;
    registry->store(lockedPhone);
    model->reconcileDevices();
    EXPECT_FALSE(hasSession(phone.udid.text()));
    EXPECT_TRUE(lifecycleLogged(info, "] stopping the session: "));

    // Devices that leave are forgotten; with only simulators left nothing
    // is selected (the selection stays on the simulator while it is listed).
    model->stopMirroring(other.udid.text());
    ASSERT_TRUE(model->stoppedUDIDs().get().count(other.udid.text()));
    registry->removeRecord(phone.udid.text());
    registry->removeRecord(other.udid.text());
    model->select(phone.udid.text());
    model->reconcileDevices();
    EXPECT_EQ(model->selectedUDID().get(), std::nullopt);
    EXPECT_TRUE(model->stoppedUDIDs().get().empty());
    EXPECT_TRUE(model->sessions().empty());
}

TEST_F(AppModelLifecycleFixture, AChangedConnectionPathRestartsTheSession) {
    struct Case {
        const char* name;
        std::function<void(DeviceRecord&)> before;
        std::function<void(DeviceRecord&)> after;
        bool restarts;
    };
    auto coreDeviceOnly = [](DeviceRecord& r) {
        r.usbDeviceID.reset();
        r.networkDeviceID.reset();
        r.coreDeviceWiFi = true;
    };
    const std::vector<Case> cases = {
        {"USB 5 to network 5", [](DeviceRecord&) {},
         [](DeviceRecord& r) {
             r.usbDeviceID.reset();
             r.networkDeviceID = 5;
         },
         true},
        {"USB 5 to USB 6", [](DeviceRecord&) {}, [](DeviceRecord& r) { r.usbDeviceID = 6; }, true},
        {"renamed on the same link", [](DeviceRecord&) {}, [](DeviceRecord& r) { r.name = "Renamed"; }, false},
        {"CoreDevice only, then a network id", coreDeviceOnly,
         [](DeviceRecord& r) {
             r.coreDeviceWiFi = true;
             r.usbDeviceID.reset();
             r.networkDeviceID = 7;
         },
         false},
        {"CoreDevice only, then USB", coreDeviceOnly, [](DeviceRecord& r) { r.usbDeviceID = 7; }, true},
        {"network to CoreDevice only",
         [](DeviceRecord& r) {
             r.usbDeviceID.reset();
             r.networkDeviceID = 3;
         },
         coreDeviceOnly, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = lifecyclePhone("00008110-1" + std::to_string(n++), "Pat's iPhone");
        c.before(record);
        registry->store(record);
        ASSERT_TRUE(model->session(record));
        c.after(record);
        registry->store(record);
        model->reconcileDevices();
        EXPECT_EQ(made(record.udid.text()), c.restarts ? 2u : 1u);
        ASSERT_TRUE(hasSession(record.udid.text()));
        EXPECT_EQ(model->sessions().at(record.udid.text())->device().get(), record);
        // A restart passes the ended engine on to the next session.
        if (c.restarts) {
            EXPECT_EQ(engines[record.udid.text()].front()->stops, 1);
        }
        registry->removeRecord(record.udid.text());
        model->reconcileDevices();
    }
}

TEST_F(AppModelLifecycleFixture, ARegistryChangeReconcilesOnTheMainQueue) {
    model->setAutoMirror(true);
    model->start();
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(phone);
    EXPECT_FALSE(hasSession(phone.udid.text()));  // not within the registry's own change
    ASSERT_TRUE(MainQueue::runUntil([&] { return hasSession(phone.udid.text()); }));
    // Re-armed: the next change is seen too, also the user taking the
    // device off the list, which leaves its record in place.
    registry->removeFromList(phone.udid.text());
    ASSERT_TRUE(MainQueue::runUntil([&] { return !hasSession(phone.udid.text()); }));
    registry->addToList(phone.udid.text());
    ASSERT_TRUE(MainQueue::runUntil([&] { return hasSession(phone.udid.text()); }));
    model->shutDown([] {});
}

// A recording a killed run left as its hidden file is dealt with when the
// app starts, not only when the user records again: one without a picture
// goes.
TEST_F(AppModelLifecycleFixture, StartClearsARecordingAKilledRunLeftWithoutAPicture) {
    ScopedEnv videos("XDG_VIDEOS_DIR", (dir / "Videos").string());
    const auto left = dir / "Videos" / "Tolvane" / ".Pat's iPhone 2026-12-31 at 10.00.00.mp4.1.partial";
    std::filesystem::create_directories(left.parent_path());
    writeFile(left, "");
    model->start();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(left); }));
}

TEST_F(AppModelLifecycleFixture, StartRunsOnceInOrder) {
    std::vector<std::string> steps;
    // Each step a string made once: g++ 12 at -O2 takes a literal copied
    // into the list inside these lambdas for a read past its end.
    const std::string restoring = "restore interrupted starts";
    simulators->onRestore = [&] { steps.push_back(restoring); };
    notifications->onCategories = [&] { steps.push_back("hand-off set-up"); };
    // With autoMirror the reconciliation opens the selected phone's session.
    model->setAutoMirror(true);
    Connection sessions = model->sessionsChanged.connect([&] { steps.push_back("reconciled"); });
    registry->store(lifecyclePhone("00008110-000A", "Pat's iPhone"));
    const auto expired = dir / "builds/0123456789ab";
    BuildCache::markUsed(expired, std::chrono::system_clock::now() - std::chrono::hours(24 * 8));
    BuildCache::markUsed(dir / "builds/ba9876543210", std::chrono::system_clock::now());

    model->start();
    model->start();
    EXPECT_EQ(steps, (std::vector<std::string>{"restore interrupted starts", "hand-off set-up", "reconciled"}));
    EXPECT_TRUE(model->started());
    // Expired project builds are pruned in the background; recent ones stay.
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(expired); }));
    EXPECT_TRUE(std::filesystem::exists(dir / "builds/ba9876543210"));
    // The 2-second tick and the 10-second watchdog, once each.
    EXPECT_TRUE(clock->waitForSleepers(2));
    EXPECT_EQ(clock->sleepers(), 2);

    bool finished = false;
    model->shutDown([&] { finished = true; });
    ASSERT_TRUE(MainQueue::runUntil([&] { return finished; }));
    EXPECT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 0; }));
}

// Started, the model hears the app coming to the front and its windows
// being covered, uncovered or restored, and runs the idle release at once:
// with a mirror on screen again, a released mirror comes back without
// waiting for the tick. Other notifications run nothing.
TEST_F(AppModelLifecycleFixture, TheAppsAndWindowsChangesRunTheIdleReleaseAtOnce) {
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(phone);
    model->start();
    model->start();
    model->mirrorShownOnScreen = [] { return true; };
    auto& center = NotificationCenter::defaultCenter();
    for (const auto name : {Updater::becameActiveNotification, windowOcclusionChangedNotification,
                            windowDeminiaturizedNotification}) {
        SCOPED_TRACE(std::string(name));
        model->markIdleReleased(phone.udid.text());
        center.post("TolvaneSomethingElse");
        MainQueue::drain();
        EXPECT_TRUE(model->idleReleasedUDIDs().get().count(phone.udid.text()));
        center.post(std::string(name));
        EXPECT_TRUE(MainQueue::runUntil([&] { return model->idleReleasedUDIDs().get().empty(); }));
    }
    model->shutDown([] {});
    MainQueue::drain();
}

TEST_F(AppModelLifecycleFixture, QuitWaitsForTheServersAndEveryEngineToLetGo) {
    enginesHold = true;
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    auto sim = lifecycleSimulator("6B1C0F5E-0000-4000-8000-000000000002", "iPhone 17 Pro");
    registry->store(phone);
    registry->store(sim);
    model->start();
    ASSERT_TRUE(model->session(phone));
    ASSERT_TRUE(model->session(sim));

    std::vector<std::string> ended;
    model->endDeviceMedia = [&](const std::string& udid) { ended.push_back(udid); };
    std::function<void()> mcpDone;
    model->quitMCPServer = [&](std::function<void()> done) { mcpDone = std::move(done); };

    bool finished = false;
    model->shutDown([&] { finished = true; });
    EXPECT_TRUE(model->sessions().empty());
    EXPECT_EQ(ended.size(), 2u);
    EXPECT_FALSE(model->session(phone));  // nothing new once quitting began
    EXPECT_EQ(engines[phone.udid.text()].back()->stops, 1);

    MainQueue::drain();
    EXPECT_FALSE(finished);
    ASSERT_TRUE(mcpDone);
    mcpDone();
    ASSERT_TRUE(engines[sim.udid.text()].back()->waitForReleaseWait());
    MainQueue::drain();
    EXPECT_FALSE(finished);
    engines[sim.udid.text()].back()->letGo();
    MainQueue::drain();
    EXPECT_FALSE(finished);
    engines[phone.udid.text()].back()->letGo();
    EXPECT_TRUE(MainQueue::runUntil([&] { return finished; }));
}

TEST_F(AppModelLifecycleFixture, AStoppedEngineIsKeptUntilItLetsGoAndOnlyItsOwnEntryLeaves) {
    enginesHold = true;
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(phone);
    ASSERT_TRUE(model->session(phone));
    model->restartSession(phone.udid.text());  // first engine stopped, second running
    ASSERT_EQ(made(phone.udid.text()), 2u);
    EXPECT_TRUE(model->hasStoppedEngine(phone.udid.text()));
    model->stopSession(phone.udid.text(), false);  // second engine stopped too

    // The first engine lets go: the entry is the second's and stays. (The
    // model holds the first engine until its check on the main queue ran.)
    std::weak_ptr<LifecycleFakeEngine> first = engines[phone.udid.text()][0];
    engines[phone.udid.text()][0]->letGo();
    engines[phone.udid.text()].erase(engines[phone.udid.text()].begin());
    ASSERT_TRUE(MainQueue::runUntil([&] { return first.expired(); }));
    EXPECT_TRUE(model->hasStoppedEngine(phone.udid.text()));
    engines[phone.udid.text()][0]->letGo();
    EXPECT_TRUE(MainQueue::runUntil([&] { return !model->hasStoppedEngine(phone.udid.text()); }));
}

// A lock stops a real device's session, and the list tells the lock and the
// unlock: the host's answer follows the list then, so a hand-off that
// watches for the unlock sees it. A device it doesn't list it can't tell.
TEST_F(AppModelLifecycleFixture, ALockThatStoppedTheSessionIsToldThroughTheList) {
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    phone.probe->locked = true;
    registry->store(phone);
    model->reconcileDevices();
    ASSERT_FALSE(hasSession(phone.udid.text()));
    std::optional<bool> locked;
    runOffMain([&] { locked = model->agentHost().isLocked(phone); });
    EXPECT_EQ(locked, std::optional<bool>(true));

    phone.probe->locked = false;
    registry->store(phone);
    model->reconcileDevices();
    runOffMain([&] { locked = model->agentHost().isLocked(phone); });
    EXPECT_EQ(locked, std::optional<bool>(false));

    registry->removeRecord(phone.udid.text());
    model->reconcileDevices();
    runOffMain([&] { locked = model->agentHost().isLocked(phone); });
    EXPECT_EQ(locked, std::nullopt);
}

// The device list agents poll reads a mirrored device's lock state at most
// once a second: a reading is a round trip to the device. Input to the
// device, an agent's action on it, or another engine reads it again.
TEST_F(AppModelLifecycleFixture, TheListReadsAMirroredDevicesLockStateOnceASecondUntilInputGoesToIt) {
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(phone);
    ASSERT_TRUE(model->session(phone));
    auto engine = engines[phone.udid.text()].back();
    engine->report(EngineStatus(EngineStatus::Phase::streaming, "Live", true, "USB", "high"));
    MainQueue::drain();
    auto& host = model->agentHost();
    engine->setLock(true, 1.0);
    const auto read = [&] {
        std::optional<bool> locked;
        runOffMain([&] { locked = host.recentLockState(phone); });
        return locked;
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(read(), std::optional<bool>(true));
    EXPECT_EQ(engine->lockReads.load(), 1);
    engine->setLock(false, 1.0);
    clock->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(read(), std::optional<bool>(true)) << "a reading of a moment ago stands";
    EXPECT_EQ(engine->lockReads.load(), 1);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(read(), std::optional<bool>(false));
    EXPECT_EQ(engine->lockReads.load(), 2);

    engine->setLock(true, 2.0);  // input went to the device
    EXPECT_EQ(read(), std::optional<bool>(true));
    EXPECT_EQ(engine->lockReads.load(), 3);
    engine->setLock(false, 2.0);
    runOffMain([&] { host.markAgentAction(phone); });
    EXPECT_EQ(read(), std::optional<bool>(false));
    EXPECT_EQ(engine->lockReads.load(), 4);
    // What isLocked answers is read each time.
    runOffMain([&] { EXPECT_EQ(host.isLocked(phone), std::optional<bool>(false)); });
    EXPECT_EQ(engine->lockReads.load(), 5);

    // A new session's engine reads for itself.
    model->restartSession(phone.udid.text());
    engine->letGo();
    MainQueue::drain();
    ASSERT_EQ(made(phone.udid.text()), 2u);
    auto second = engines[phone.udid.text()].back();
    second->report(EngineStatus(EngineStatus::Phase::streaming, "Live", true, "USB", "high"));
    MainQueue::drain();
    second->setLock(true, 2.0);
    EXPECT_EQ(read(), std::optional<bool>(true));
    EXPECT_EQ(second->lockReads.load(), 1);
}

// An agent's call goes on with its device's session without asking the main
// thread only while the model would hand that session out as it is: not
// once the mirror is released while idle, stopped by the user, or the app
// quits; a mirror started again is handed out again.
TEST_F(AppModelLifecycleFixture, ACallGoesOnWithAnOpenSessionOnlyWhileTheModelWouldHandItOut) {
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(phone);
    model->start();
    ASSERT_TRUE(model->session(phone));
    auto& host = dynamic_cast<AppAgentHost&>(model->agentHost());
    const auto staysOpen = [&] {
        bool open = false;
        runOffMain([&] { open = host.sessionStaysOpen(phone); });
        return open;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool staysOpen;
    };
    const std::vector<Step> steps = {
        {"open", [] {}, true},
        {"released while idle", [&] { model->markIdleReleased(phone.udid.text()); }, false},
        {"used again",
         [&] {
             model->endIdleReleaseForTool(phone);
             model->session(phone);
         },
         true},
        {"stopped by the user", [&] { model->stopMirroring(phone.udid.text()); }, false},
        {"started again", [&] { model->startMirroring(phone.udid.text()); }, true},
        {"quitting", [&] { model->shutDown([] {}); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        MainQueue::drain();
        EXPECT_EQ(staysOpen(), step.staysOpen);
    }
    MainQueue::drain();
}

// Agents read a device's issue and its running engine on their own threads,
// from copies the host keeps at every change: through each status of the
// device's session, and after the session ends, they read the issue the
// window shows and the engine the model holds.
TEST_F(AppModelLifecycleFixture, AgentsReadTheIssueTheWindowShowsThroughEveryStatusOfTheSession) {
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(phone);
    auto& host = model->agentHost();
    const auto expectAgentsReadTheWindows = [&] {
        std::optional<DeviceIssue> issue;
        std::shared_ptr<DeviceEngine> engine;
        runOffMain([&] {
            issue = host.issue(phone);
            engine = host.runningEngine(phone.udid.text());
        });
        EXPECT_EQ(issue, model->issue(phone));
        EXPECT_EQ(engine,
                  hasSession(phone.udid.text()) ? model->sessions().at(phone.udid.text())->engine : nullptr);
        return issue;
    };
    expectAgentsReadTheWindows();
    ASSERT_TRUE(model->session(phone));
    using Phase = EngineStatus::Phase;
    const struct {
        const char* name;
        EngineStatus status;
        std::optional<DeviceIssue> shown;
    } cases[] = {
        {"taking input", EngineStatus(Phase::streaming, "Live", true, "USB", "high"), std::nullopt},
        {"connecting", EngineStatus(Phase::connecting, "Connecting", false, "", ""), std::nullopt},
        {"busy", EngineStatus(Phase::needsAttention, "On a call", false, "", "",
                              DeviceIssue::busy(DeviceIssue::Activity::call, "On a call")),
         DeviceIssue::busy(DeviceIssue::Activity::call, "On a call")},
        {"failed", EngineStatus(Phase::failed, "The tunnel closed", false, "", ""),
         DeviceIssue::unknown("The tunnel closed")},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.name);
        engines[phone.udid.text()].back()->report(step.status);
        MainQueue::drain();
        EXPECT_EQ(expectAgentsReadTheWindows(), step.shown);
    }
    model->stopSession(phone.udid.text(), false);
    EXPECT_EQ(expectAgentsReadTheWindows(), std::nullopt);

    // A newer OS than supported is the record's own issue, until the user
    // lets it be tried.
    auto newer = lifecyclePhone("00008110-000F", "Sam's iPhone", 8);
    newer.osVersion = "99.0";
    registry->store(newer);
    std::optional<DeviceIssue> read;
    runOffMain([&] { read = host.issue(newer); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind(), DeviceIssue::Case::osTooNew);
    model->tryNewerOS(newer.udid.text());
    runOffMain([&] { read = host.issue(newer); });
    EXPECT_EQ(read, model->issue(newer));
    EXPECT_FALSE(read && read->is(DeviceIssue::Case::osTooNew));
}

// A hand-off ends when its Android phone drops offline (adb still lists it)
// or its iPhone leaves the list, whether or not a session was open.
TEST_F(AppModelLifecycleFixture, AHandOffEndsWhenItsDeviceStopsTakingInput) {
    AndroidPhone android("R58N123", {AndroidPhone::Link{true, std::string("R58N123"), AndroidPhone::State::online}});
    android.model = "Pixel 9";
    const DeviceRecord pixel(android);
    const auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(pixel);
    registry->store(phone);
    model->reconcileDevices();
    handoff->request(pixel, "Approve the VPN", std::nullopt, std::nullopt, true);
    handoff->request(phone, "Approve the VPN", std::nullopt, std::nullopt, true);
    ASSERT_EQ(handoff->pending().size(), 2u);

    auto offline = android;
    offline.links.front().state = AndroidPhone::State::offline;
    registry->store(DeviceRecord(offline));
    model->reconcileDevices();
    ASSERT_EQ(handoff->pending().size(), 1u);
    EXPECT_EQ(handoff->pending().front().deviceUDID, phone.udid.text());

    registry->removeRecord(phone.udid.text());
    model->reconcileDevices();
    EXPECT_TRUE(handoff->pending().empty());
}
