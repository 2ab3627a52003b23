// Sensor-use warnings of a mirrored real iPhone over a scripted engine: which
// running apps are warned about, how rarely the device is asked, the lock
// rule, the choice between apps and dismissals that outlive the session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DeviceSessionTestEngine.h"
#include "LoggedErrors.h"
#include "ScopedManualClock.h"
#include "appmodel/DeviceSession.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

DeviceRecord sensorsPhone() {
    DeviceRecord phone("00008110-SENSORS", "Test iPhone");
    phone.deviceClass = "iPhone";
    phone.productType = "iPhone17,1";
    return phone;
}

// The path starts with /private/var, while sensorsApp gives /var for the same container, so a
// process is matched to its app only if the two spellings are treated as equal.
RunningApp sensorsProcess(const std::string& bundle, const std::string& state = "Running") {
    return RunningApp{1, "", "/private/var/containers/Bundle/Application/" + bundle + "/App.app/App", state};
}

// The bundle argument is the container directory that ties an app to a process from
// sensorsProcess. The developer flag defaults to true because the session asks for sensor usage of
// developer apps, not of App Store ones.
DeviceCtl::AppInfo sensorsApp(const std::string& bundleID, const std::string& name, const std::string& bundle,
                              bool developer = true) {
    DeviceCtl::AppInfo app;
    app.bundleID = bundleID;
    app.name = name;
    app.path = "/var/containers/Bundle/Application/" + bundle + "/App.app";
    app.isDeveloperApp = developer;
    return app;
}

// The counters tell how often the device was asked, and the other fields are what it answers. The
// counters are atomic because the engine's hooks can run off the main thread.
struct DeviceSessionSensorsFixture : DeviceSessionTestBase {
    DeviceSessionSensorsFixture() : DeviceSessionTestBase(sensorsPhone()) {}

    std::atomic<int> listings{0};
    std::atomic<int> usageRequests{0};
    std::vector<DeviceCtl::AppInfo> installed;
    std::map<std::string, SensorUsage> declared;
    bool listingFails = false;

    void SetUp() override {
        DeviceSessionTestBase::SetUp();
        engine->apps = [this] {
            ++listings;
            // The call is counted before it throws, so failed listings show up in the counter too.
            if (listingFails) throw TolvaneError("list_apps failed");
            return installed;
        };
        engine->sensors = [this](const std::vector<std::string>&) -> std::optional<std::map<std::string, SensorUsage>> {
            ++usageRequests;
            return declared;
        };
        // The base class made its session before these hooks were set. It is replaced by one that
        // starts with them in place and is already live.
        session->stop();
        session = makeSession();
    }
    // Reporting the live status only queues its effect, and the drain applies it. Without it the
    // session would not be streaming yet when the first check comes.
    std::shared_ptr<DeviceSession> makeSession() {
        auto made = DeviceSession::make(engine->device(), engine);
        engine->report(sessionLive());
        MainQueue::drain();
        return made;
    }
    // The engine reads this list under the same mutex, possibly from another thread during a
    // check.
    void running(std::vector<RunningApp> apps) {
        std::lock_guard lock(engine->mutex);
        engine->running = std::move(apps);
    }
    // Runs one whole check at the manual clock's current time, pumping the main queue until the
    // completion is called. Time moves only when a test advances the clock, so repeated calls
    // without an advance happen at the same instant.
    void check() {
        bool done = false;
        session->checkSensors(clock->now(), [&] { done = true; });
        ASSERT_TRUE(MainQueue::runUntil([&] { return done; }));
    }
    std::optional<DeviceSession::SensorWarning> warning() { return session->sensorWarning().get(); }
};

TEST_F(DeviceSessionSensorsFixture, ADeveloperAppUsingTheCameraIsWarnedAboutOnceAndAskedAboutOnce) {
    LoggedInfo logged;
    installed = {sensorsApp("com.example.cam", "Cam", "AAAA")};
    declared = {{"com.example.cam", SensorUsage::camera}};
    running({sensorsProcess("AAAA")});
    check();
    ASSERT_TRUE(warning());
    EXPECT_EQ(*warning(), (DeviceSession::SensorWarning{"com.example.cam", "Cam", SensorUsage::camera}));
    EXPECT_EQ(logged.lines(),
              std::vector<std::string>{tag + "mirror notice: Cam (com.example.cam) runs and asks for the camera"});
    // Three further checks a second apart find the same process. Its path is covered by the first
    // listing and its usage is already known, so neither counter moves and the notice isn't logged
    // again.
    for (int i = 0; i < 3; ++i) {
        clock->advance(1s);
        check();
    }
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(usageRequests, 1);
    EXPECT_EQ(logged.lines().size(), 1u);
}

TEST_F(DeviceSessionSensorsFixture, WhichRunningAppsAreWarnedAbout) {
    struct Case {
        std::string name;
        std::vector<RunningApp> processes;
        std::vector<DeviceCtl::AppInfo> apps;
        std::map<std::string, SensorUsage> usage;
        std::optional<DeviceSession::SensorWarning> expected;
        int usageRequests;
    };
    // In the sorting case a case-blind comparison by character would put "app 10" first, since '1'
    // sorts before '9'; expecting "App 9" requires the digits to be compared as numbers. In the
    // equal-names case G2 runs first but is listed second, so the order of the processes decides,
    // not that of the listing. Both cases expect one usage request for two apps.
    const std::vector<Case> cases{
        {"not running", {sensorsProcess("A1", "Suspended")}, {sensorsApp("com.a", "A", "A1")},
         {{"com.a", SensorUsage::camera}}, std::nullopt, 0},
        {"outside the app containers", {RunningApp{1, "", "/usr/libexec/thing", "Running"}}, {}, {}, std::nullopt, 0},
        {"both sensors", {sensorsProcess("B1")}, {sensorsApp("com.b", "B", "B1")},
         {{"com.b", SensorUsage(3)}}, DeviceSession::SensorWarning{"com.b", "B", SensorUsage(3)}, 1},
        {"an App Store app is never asked", {sensorsProcess("C1")}, {sensorsApp("com.c", "C", "C1", false)},
         {{"com.c", SensorUsage::camera}}, std::nullopt, 0},
        {"Voice Memos is known", {sensorsProcess("D1")},
         {sensorsApp("com.apple.VoiceMemos", "Voice Memos", "D1", false)}, {},
         DeviceSession::SensorWarning{"com.apple.VoiceMemos", "Voice Memos", SensorUsage::microphone}, 0},
        {"an extension counts as its app",
         {RunningApp{1, "", "/var/containers/Bundle/Application/E1/App.app/PlugIns/Ext.appex/Ext", "Running"}},
         {sensorsApp("com.e", "E", "E1")}, {{"com.e", SensorUsage::microphone}},
         DeviceSession::SensorWarning{"com.e", "E", SensorUsage::microphone}, 1},
        {"the name that sorts first wins", {sensorsProcess("F1"), sensorsProcess("F2")},
         {sensorsApp("com.f10", "app 10", "F1"), sensorsApp("com.f9", "App 9", "F2")},
         {{"com.f10", SensorUsage::camera}, {"com.f9", SensorUsage::camera}},
         DeviceSession::SensorWarning{"com.f9", "App 9", SensorUsage::camera}, 1},
        {"of equal names the earlier runs first", {sensorsProcess("G2"), sensorsProcess("G1")},
         {sensorsApp("com.g1", "Same", "G1"), sensorsApp("com.g2", "Same", "G2")},
         {{"com.g1", SensorUsage::camera}, {"com.g2", SensorUsage::camera}},
         DeviceSession::SensorWarning{"com.g2", "Same", SensorUsage::camera}, 1},
    };
    for (const auto& c : cases) {
        // A session remembers listings and usage answers, so each case gets a new one. Otherwise
        // the request counts would depend on the cases before it.
        session->stop();
        session = makeSession();
        usageRequests = 0;
        installed = c.apps;
        declared = c.usage;
        running(c.processes);
        check();
        EXPECT_EQ(warning(), c.expected) << c.name;
        EXPECT_EQ(usageRequests, c.usageRequests) << c.name;
    }
}

TEST_F(DeviceSessionSensorsFixture, ListingsAreFetchedForNewProcessesAndAtMostOnceAMinuteForUnmatchedOnes) {
    installed = {sensorsApp("com.a", "A", "A1")};
    running({sensorsProcess("A1")});
    check();
    EXPECT_EQ(listings, 1);
    // No time has passed since the first listing, yet NEW is a path it didn't cover, so the second
    // listing is fetched at once.
    running({sensorsProcess("A1"), sensorsProcess("NEW")});
    check();
    EXPECT_EQ(listings, 2) << "a path no listing covered";
    clock->advance(30s);
    check();
    EXPECT_EQ(listings, 2) << "covered but unmatched: not within a minute";
    // Two steps of 30 seconds put this check exactly 60 seconds after the second listing, and the
    // full minute already allows a third one for the process that still has no app.
    clock->advance(30s);
    check();
    EXPECT_EQ(listings, 3);

    // A listing that keeps failing with none before is asked for at every check.
    session->stop();
    session = makeSession();
    listings = 0;
    listingFails = true;
    // The clock stands still here, so the one-minute limit would allow a single listing if
    // failures counted towards it.
    for (int i = 0; i < 3; ++i) check();
    EXPECT_EQ(listings, 3);
    EXPECT_FALSE(warning());
}

TEST_F(DeviceSessionSensorsFixture, ALockedDeviceHidesAllButTheCameraApp) {
    installed = {sensorsApp("com.mic", "Mic", "M1")};
    declared = {{"com.mic", SensorUsage::microphone}};
    running({sensorsProcess("M1")});
    // The lock state is still nullopt at this first check, and the warning appears all the same:
    // an unknown state isn't treated as locked. This is also the first of the two lock queries
    // counted below.
    check();
    ASSERT_TRUE(warning());
    {
        std::lock_guard lock(engine->mutex);
        engine->locked = true;
    }
    // Five seconds after the first query the reading may be renewed, so the lock is noticed now.
    // The next check comes 4 seconds later and reuses this answer.
    clock->advance(5s);
    check();
    EXPECT_FALSE(warning()) << "locked: the earlier warning is cleared";
    EXPECT_EQ(engine->count(engine->lockQueries), 2);
    clock->advance(4s);
    check();
    EXPECT_EQ(engine->count(engine->lockQueries), 2) << "asked at most once in 5 seconds";

    installed = {sensorsApp("com.apple.camera", "Camera", "CAM", false)};
    running({sensorsProcess("CAM")});
    // The last lock reading is now 64 seconds old, far beyond its 5 seconds. An unchanged query
    // count therefore means that the check did without a reading, not that it reused one.
    clock->advance(60s);
    check();
    EXPECT_EQ(warning(), (DeviceSession::SensorWarning{"com.apple.camera", "Camera", SensorUsage::camera}));
    EXPECT_EQ(engine->count(engine->lockQueries), 2) << "the camera alone needs no lock reading";
}

TEST_F(DeviceSessionSensorsFixture, ADismissalIsLoggedAndOutlivesTheSession) {
    LoggedInfo logged;
    installed = {sensorsApp("com.cam", "Cam", "C1"), sensorsApp("com.mic", "Mic", "M1")};
    declared = {{"com.cam", SensorUsage::camera}, {"com.mic", SensorUsage::microphone}};
    running({sensorsProcess("C1"), sensorsProcess("M1")});
    check();
    ASSERT_EQ(warning()->bundleID, "com.cam");
    // The warning disappears within the call itself. The next app is only chosen by the following
    // check, which passes over com.cam although it still runs and sorts before Mic.
    session->dismissSensorWarning();
    EXPECT_FALSE(warning());
    EXPECT_EQ(logged.lines().back(), tag + "mirror notice for com.cam dismissed");
    check();
    ASSERT_TRUE(warning());
    EXPECT_EQ(warning()->bundleID, "com.mic");

    auto dismissed = session->dismissedSensorApps;
    session->stop();
    session = DeviceSession::make(engine->device(), engine);
    // These are the steps of makeSession with the handover put in before the live report, so the
    // dismissals are there before the new session can check anything. Without them its first check
    // would warn about Cam again.
    session->dismissedSensorApps = dismissed;
    engine->report(sessionLive());
    MainQueue::drain();
    running({sensorsProcess("C1")});
    check();
    EXPECT_FALSE(warning());
}

TEST_F(DeviceSessionSensorsFixture, AFailedUsageRequestCountsAsNoUseAndAChangeOfPhaseEndsTheCheck) {
    installed = {sensorsApp("com.cam", "Cam", "C1")};
    engine->sensors = [this](const std::vector<std::string>&) -> std::optional<std::map<std::string, SensorUsage>> {
        ++usageRequests;
        throw TolvaneError("privacy_usage failed");
    };
    running({sensorsProcess("C1")});
    check();
    // The second check makes no new request: the failure is remembered as an answer of no use, so
    // an app whose request fails isn't asked about at every check.
    check();
    EXPECT_FALSE(warning());
    EXPECT_EQ(usageRequests, 1);

    // The phase leaves streaming while the device is asked: the check ends
    // without touching the warning, and a call meanwhile returns at once.
    session->stop();
    session = makeSession();
    SessionTestGate listed;
    listed.close();
    engine->apps = [&] {
        listed.pass();
        return installed;
    };
    bool first = false, second = false;
    session->checkSensors(clock->now(), [&] { first = true; });
    // Waits until the first check is held inside the listing. Only then is the second call sure to
    // overlap it, and its completion is called before checkSensors returns.
    ASSERT_TRUE(listed.waitForWaiter());
    session->checkSensors(clock->now(), [&] { second = true; });
    EXPECT_TRUE(second);
    // The new phase is applied while the listing is still held, so the first check finds the
    // session no longer streaming when its answer arrives. It still has to call its completion.
    engine->report(sessionStatus(EngineStatus::Phase::connecting, "Reconnecting"));
    MainQueue::drain();
    listed.open();
    ASSERT_TRUE(MainQueue::runUntil([&] { return first; }));
    EXPECT_FALSE(warning());
}

TEST_F(DeviceSessionSensorsFixture, OnlyRealPhonesAndTabletsAreChecked) {
    DeviceRecord headset("VISION", "Headset");
    headset.deviceClass = "RealityDevice";
    auto visionEngine = std::make_shared<SessionTestEngine>(headset);
    visionEngine->apps = engine->apps;
    {
        std::lock_guard lock(visionEngine->mutex);
        // A running app that no listing covers would make a phone's session fetch one, so zero
        // listings shows that the device class alone ended the check.
        visionEngine->running = std::vector<RunningApp>{sensorsProcess("X")};
    }
    auto vision = DeviceSession::make(headset, visionEngine);
    visionEngine->report(sessionLive());
    MainQueue::drain();
    bool done = false;
    vision->checkSensors(clock->now(), [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(listings, 0);
    // The fixture's teardown only knows its own session, so this one is stopped here.
    vision->stop();
}

}  // namespace
