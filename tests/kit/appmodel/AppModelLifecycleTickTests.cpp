// The timers' work on a manual clock: the watchdog's reconnection of failed
// sessions (three attempts at growing waits per 300 seconds) and the idle
// release of a real USB device's mirror, with what resumes it.
#include "AppModelLifecycleHarness.h"
#include "Deadlines.h"
#include "appmodel/ToolCallService.h"
#include "appmodel/TroubleWatchService.h"
#include "foundation/Uuid.h"
#include "mcp/MCPActivity.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

EngineStatus tickStatus(EngineStatus::Phase phase, bool inputReady) {
    return EngineStatus(phase, "", inputReady, "USB", "high");
}

struct AppModelTickFixture : AppModelLifecycleFixture {
    void SetUp() override {
        // Sessions stamp their times on the process clock: the same one.
        Clock::setShared(clock);
        AppModelLifecycleFixture::SetUp();
    }
    void TearDown() override {
        AppModelLifecycleFixture::TearDown();
        Clock::setShared(nullptr);
    }

    // Opens the device's session and waits until it shows the engine's phase.
    std::shared_ptr<DeviceSession> open(const DeviceRecord& device, EngineStatus::Phase phase) {
        registry->store(device);
        auto session = model->session(device);
        EXPECT_TRUE(session);
        if (!session) return nullptr;
        EXPECT_TRUE(MainQueue::runUntil([&] { return session->status().get().phase == phase; }));
        return session;
    }
};

// A surface whose picture is one grey pixel.
class TickStillSurface : public PictureOnlySurface {
public:
    std::shared_ptr<const RGBAImage> snapshot() override {
        auto image = std::make_shared<RGBAImage>();
        image->width = 1;
        image->height = 1;
        image->pixels = {128, 128, 128, 255};
        return image;
    }
};

}  // namespace

TEST_F(AppModelTickFixture, FailedSessionsAreReconnectedThreeTimesPerFiveMinutes) {
    LoggedInfo info;
    enginesStartAs = tickStatus(EngineStatus::Phase::failed, false);
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    ASSERT_TRUE(open(phone, EngineStatus::Phase::failed));

    // Each step: how far the clock moves, then whether that watchdog tick
    // makes a new attempt.
    struct Step {
        std::chrono::seconds advance;
        bool attempts;
    };
    const std::vector<Step> steps = {
        {std::chrono::seconds(0), true},     // the first attempt is due at once
        {std::chrono::seconds(20), false},   // not more than 20 s yet
        {std::chrono::seconds(1), true},     // second
        {std::chrono::seconds(40), false},
        {std::chrono::seconds(1), true},     // third
        {std::chrono::seconds(100), false},  // three within 300 s are the limit
        {std::chrono::seconds(200), false},  // exactly 300 s after the third
        {std::chrono::seconds(1), true},     // a new window
    };
    std::size_t expected = 1;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        clock->advance(steps[i].advance);
        model->watchdogTick();
        if (steps[i].attempts) ++expected;
        ASSERT_EQ(made(phone.udid.text()), expected);
        // The new session fails too.
        ASSERT_TRUE(MainQueue::runUntil([&] {
            return model->sessions().count(phone.udid.text()) &&
                   model->sessions().at(phone.udid.text())->status().get().phase ==
                       EngineStatus::Phase::failed;
        }));
    }
    const auto lines = info.lines();
    std::vector<std::string> attempts;
    for (const auto& line : lines)
        if (line.find("] auto-reconnect (attempt ") != std::string::npos) attempts.push_back(line.substr(line.find("(")));
    EXPECT_EQ(attempts, (std::vector<std::string>{"(attempt 1)", "(attempt 2)", "(attempt 3)", "(attempt 1)"}));

    // A device waiting for its unlock, or gone, is left alone.
    clock->advance(std::chrono::seconds(301));
    model->troubleWatch().watchers[phone.udid.text()];
    model->watchdogTick();
    EXPECT_EQ(made(phone.udid.text()), expected);
}

// Unplugged with its usbmuxd (no detach comes), the phone stays listed on
// its old link, so the watchdog spends its attempts while it is away. Its
// attach on a fresh usbmuxd, under the same id, is a new stay: a new session
// at once, and attempts of its own for the next time it goes.
TEST_F(AppModelTickFixture, ADeviceAttachedAgainIsMirroredAtOnceWithFreshAttempts) {
    LoggedInfo info;
    enginesStartAs = tickStatus(EngineStatus::Phase::failed, false);
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    ASSERT_TRUE(open(phone, EngineStatus::Phase::failed));
    auto failedAgain = [&] {
        return MainQueue::runUntil([&] {
            return model->sessions().count(phone.udid.text()) &&
                   model->sessions().at(phone.udid.text())->status().get().phase ==
                       EngineStatus::Phase::failed;
        });
    };
    // Three attempts, then none: the window's limit.
    auto spendAttempts = [&] {
        const auto before = made(phone.udid.text());
        for (const auto advance : {std::chrono::seconds(0), std::chrono::seconds(21), std::chrono::seconds(41)}) {
            clock->advance(advance);
            model->watchdogTick();
            ASSERT_TRUE(failedAgain());
        }
        clock->advance(std::chrono::seconds(60));
        model->watchdogTick();
        EXPECT_EQ(made(phone.udid.text()), before + 3);
    };
    spendAttempts();
    const auto spent = made(phone.udid.text());

    Usbmux::Device attached;
    attached.deviceID = *phone.usbDeviceID;
    attached.udid = phone.udid.text();
    registry->handleUsbmuxEvent(Usbmux::Attached{attached});
    EXPECT_EQ(made(phone.udid.text()), spent + 1) << "a new session at once";
    EXPECT_TRUE(lifecycleLogged(info, "] attached again: its session starts anew"));
    ASSERT_TRUE(failedAgain());
    // Gone again soon after: the watchdog tries three times once more.
    spendAttempts();
    EXPECT_EQ(made(phone.udid.text()), spent + 4);

    // A session that didn't fail is left as it is.
    enginesStartAs = tickStatus(EngineStatus::Phase::streaming, true);
    model->restartSession(phone.udid.text());
    ASSERT_TRUE(MainQueue::runUntil([&] {
        return model->sessions().at(phone.udid.text())->status().get().phase ==
               EngineStatus::Phase::streaming;
    }));
    const auto streaming = made(phone.udid.text());
    registry->handleUsbmuxEvent(Usbmux::Attached{attached});
    EXPECT_EQ(made(phone.udid.text()), streaming);
}

TEST_F(AppModelTickFixture, AnUnusedUSBMirrorIsReleasedAfterAMinuteOffScreen) {
    LoggedInfo info;
    enginesStartAs = tickStatus(EngineStatus::Phase::streaming, true);
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    auto overNetwork = lifecyclePhone("00008110-000B", "Network iPhone", std::nullopt);
    overNetwork.networkDeviceID = 8;
    auto sim = lifecycleSimulator("6B1C0F5E-0000-4000-8000-000000000002", "iPhone 17 Pro");
    for (const auto* device : {&phone, &overNetwork, &sim}) ASSERT_TRUE(open(*device, EngineStatus::Phase::streaming));
    ASSERT_TRUE(model->sessions().at(phone.udid.text())->liveSince().get());

    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool released;
    };
    const std::vector<Case> cases = {
        {"recorded",
         [&] { model->mediaRunning = [&](const std::string& u) { return u == phone.udid.text(); }; }, false},
        {"named by an agent 59 s ago",
         [&] { model->toolCalls().lastToolUse[phone.udid.text()] = clock->now() + std::chrono::seconds(1); },
         false},
        {"setting off", [&] { model->setReleasesCameraWhenIdle(false); }, false},
        {"unused", [] {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->mediaRunning = nullptr;
        model->toolCalls().lastToolUse.clear();
        model->setReleasesCameraWhenIdle(true);
        c.arrange();
        const auto at = clock->now() + std::chrono::seconds(60);
        model->checkIdle(at - std::chrono::seconds(1));
        EXPECT_TRUE(model->sessions().count(phone.udid.text())) << "in its first minute live";
        model->checkIdle(at);
        EXPECT_EQ(model->sessions().count(phone.udid.text()) == 0, c.released);
        EXPECT_EQ(model->idleReleasedUDIDs().get().count(phone.udid.text()) != 0, c.released);
    }
    // Only the USB phone: a device on the network and a simulator keep theirs.
    EXPECT_TRUE(model->sessions().count(overNetwork.udid.text()));
    EXPECT_TRUE(model->sessions().count(sim.udid.text()));
    EXPECT_TRUE(lifecycleLogged(
        info, "] mirror released while idle (not on screen, unused for 60 s): the camera works"));
    EXPECT_FALSE(model->session(phone));  // no session while released

    // A mirror window on screen brings it back.
    model->mirrorShownOnScreen = [] { return true; };
    model->checkIdle(clock->now() + std::chrono::minutes(5));
    EXPECT_TRUE(model->idleReleasedUDIDs().get().empty());
    EXPECT_TRUE(model->sessions().count(phone.udid.text()));
    EXPECT_TRUE(lifecycleLogged(info, "] mirroring again after the idle release"));
}

// A call's row reaches the main thread after the agent has its answer, on a
// busy machine long after: the device counts as used from when the call
// ended, so an agent that waits a minute after its last call finds the
// mirror let go, however late the row came.
TEST_F(AppModelTickFixture, ACallCountsAsUseFromWhenItEndedNotWhenItsRowCame) {
    enginesStartAs = tickStatus(EngineStatus::Phase::streaming, true);
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    ASSERT_TRUE(open(phone, EngineStatus::Phase::streaming));
    const auto ended = clock->now();
    MCPActivity row(Uuid::random(), ended - std::chrono::seconds(2), "tap", "", 2000, false);
    row.deviceUDID = phone.udid.text();
    clock->advance(std::chrono::seconds(30));
    model->toolCalls().record(row);
    EXPECT_EQ(model->toolCalls().lastToolUse.at(phone.udid.text()), ended);
    EXPECT_EQ(model->toolCalls().lastToolCall, ended);
    model->checkIdle(ended + std::chrono::seconds(59));
    EXPECT_TRUE(model->sessions().count(phone.udid.text()));
    model->checkIdle(ended + std::chrono::seconds(60));
    EXPECT_FALSE(model->sessions().count(phone.udid.text()));
}

TEST_F(AppModelTickFixture, AReleasedMirrorEndsWhenTheDeviceLeavesUSB) {
    enginesStartAs = tickStatus(EngineStatus::Phase::streaming, true);
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    ASSERT_TRUE(open(phone, EngineStatus::Phase::streaming));
    model->select(phone.udid.text());  // selecting a released device would end its release
    model->checkIdle(clock->now() + std::chrono::minutes(2));
    ASSERT_TRUE(model->idleReleasedUDIDs().get().count(phone.udid.text()));

    // Still on USB: the release persists through reconciliations.
    model->reconcileDevices();
    EXPECT_TRUE(model->idleReleasedUDIDs().get().count(phone.udid.text()));
    EXPECT_FALSE(model->sessions().count(phone.udid.text()));

    // Reached over the network only: released no more, mirrored again.
    phone.usbDeviceID.reset();
    phone.networkDeviceID = 5;
    registry->store(phone);
    model->reconcileDevices();
    EXPECT_FALSE(model->idleReleasedUDIDs().get().count(phone.udid.text()));
    EXPECT_TRUE(model->sessions().count(phone.udid.text()));
}

TEST_F(AppModelTickFixture, ScreensAnAgentWorksOnAreScannedForPromptsOneAtATime) {
    ActForUser::setShared(model->actForUser());
    enginesStartAs = tickStatus(EngineStatus::Phase::streaming, true);
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    auto session = open(phone, EngineStatus::Phase::streaming);
    ASSERT_TRUE(session);
    engines[phone.udid.text()].back()->pictures = std::make_shared<TickStillSurface>();

    // The recogniser answers when the test lets it. Its state outlives the
    // test: a recognition may still be returning when the test ends.
    struct Recogniser {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        bool answer = false;
    };
    auto recogniser = std::make_shared<Recogniser>();
    model->recognizePromptLines = [recogniser](const std::string&, std::shared_ptr<const RGBAImage>, const Size&) {
        std::unique_lock lock(recogniser->mutex);
        ++recogniser->calls;
        recogniser->changed.notify_all();
        waitOn(recogniser->changed, lock, [&] { return recogniser->answer; });
        return std::vector<std::string>{"Enter Passcode", "Cancel"};
    };
    auto scans = [recogniser] {
        std::lock_guard lock(recogniser->mutex);
        return recogniser->calls;
    };

    // No agent action, or one 120 s old: no scan.
    model->scanForPrompts(clock->now());
    session->setLastAgentAction(clock->now() - std::chrono::seconds(120));
    model->scanForPrompts(clock->now());
    model->setAutoDetectPrompts(false);
    session->setLastAgentAction(clock->now());
    model->scanForPrompts(clock->now());
    MainQueue::drain();
    EXPECT_EQ(scans(), 0);

    // 119 s old: one scan, and none more while it runs.
    model->setAutoDetectPrompts(true);
    session->setLastAgentAction(clock->now() - std::chrono::seconds(119));
    model->scanForPrompts(clock->now());
    ASSERT_TRUE(MainQueue::runUntil([&] { return scans() == 1; }));
    model->scanForPrompts(clock->now());
    MainQueue::drain();
    EXPECT_EQ(scans(), 1);
    {
        std::lock_guard lock(recogniser->mutex);
        recogniser->answer = true;
        recogniser->changed.notify_all();
    }
    // The passcode prompt goes to the user as a hand-off.
    ASSERT_TRUE(MainQueue::runUntil([&] { return handoff->pending().size() == 1; }));
    EXPECT_EQ(handoff->pending()[0].deviceUDID, phone.udid.text());
    model->scanForPrompts(clock->now());
    EXPECT_TRUE(MainQueue::runUntil([&] { return scans() == 2; }));
    ActForUser::setShared(nullptr);
}
