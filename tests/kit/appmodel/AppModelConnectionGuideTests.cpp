// The connection guide's side of the app model: the stage shown for the
// selected device, the Developer Mode walkthrough across a device's restart
// (the expiry of the wait, the short celebration of a ready device), and
// the request that shows the Developer Mode switch.
#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "FakeUsbmuxd.h"
#include "TestSupport.h"
#include "appmodel/ConnectionGuideService.h"
#include "appmodel/ConnectionStage.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A cabled iPhone whose readiness answer is changed by `probe`.
DeviceRecord guidePhone(const std::string& udid, const std::function<void(DeviceProbe&)>& probe = {}) {
    // Without `probe` the record is that of a ready phone. A change is made to the record's own
    // readiness answer, which lifecyclePhone() must have filled in, as it is dereferenced here.
    auto record = lifecyclePhone(udid, "Phone " + udid);
    if (probe) probe(*record.probe);
    return record;
}

void developerModeOff(DeviceProbe& probe) { probe.developerMode = false; }
void locked(DeviceProbe& probe) { probe.locked = true; }

struct AppModelConnectionGuide : AppModelLifecycleFixture {
    std::vector<std::string> features;

    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
    }

    // The device leaves the list, as a device restarting does.
    void leaves(const std::string& udid) {
        // Removing the record alone leaves the model's own state behind; reconcileDevices() makes
        // it take in the loss, so a test can look at the walkthrough right after.
        registry->removeRecord(udid);
        model->reconcileDevices();
    }
    // Advances the model's clock and serves the main thread until `done`.
    bool after(std::chrono::nanoseconds by, const std::function<bool()>& done) {
        // `by` passes only on the model's clock. The 60 seconds are real time and merely limit how
        // long a failing test hangs.
        clock->advance(by);
        return MainQueue::runUntil(done, seconds(60));
    }
    // The same, for what must not happen yet: a short look suffices, since
    // the timers run from deadlines fixed when they were set.
    bool notYet(std::chrono::nanoseconds by, const std::function<bool()>& done) {
        // True if `done` stayed false. The clock stays advanced, so steps add up: 100 s here and 1
        // s in after() make 101 s.
        clock->advance(by);
        return !MainQueue::runUntil(done, milliseconds(100));
    }
    // Tells whether the walkthrough still keeps the device, be it listed or away restarting.
    bool tracked(const std::string& udid) const {
        return model->connectionGuide().walkthrough().get().devices.contains(DeviceIdentifier(udid));
    }
};

TEST_F(AppModelConnectionGuide, TheSelectedDevicesStageFollowsItsKindSessionModelAndIssue) {
    // Real devices get no mirror here, so only the stage is looked at.
    model->engineFactory = [](const DeviceRecord&) { return std::shared_ptr<DeviceEngine>(); };
    using S = ConnectionStage;
    // The expected stages are functions because a stage carries a whole record: each is built from
    // the record as the registry gives it back.
    auto none = [](const DeviceRecord&) { return std::optional<S>(); };
    auto connecting = [](const DeviceRecord& record) { return std::optional<S>(S{S::Connecting{record}}); };
    auto developerMode = [](const DeviceRecord& record) { return std::optional<S>(S{S::DeveloperMode{record, false}}); };

    // With neither an OS version nor a readiness answer the phone counts as connecting, though
    // nobody asked to mirror it. A ready phone in that position has no stage.
    auto unknownModel = guidePhone("UNKNOWN", developerModeOff);
    unknownModel.osVersion.reset();
    unknownModel.probe.reset();
    DeviceRecord watch("WATCH", "Lab Watch");
    // Its case mirrors everything, which would put a ready iPhone at Connecting; a watch still
    // gets no stage.
    watch.watch = WatchStatus{true, true, false, {}};
    watch.osVersion = "12.0";
    auto networkDevice = guidePhone("10.0.0.4", developerModeOff);
    // Reached by network only. Developer Mode is off here too, yet the walkthrough that a cabled
    // phone gets isn't offered.
    networkDevice.usbDeviceID.reset();
    networkDevice.networkDeviceID = 4;
    DeviceRecord android(AndroidPhone("ANDROID", {{true, std::string("R5CT"), AndroidPhone::State::online}}));
    android.osVersion = "16";

    // The flags say what happens before the device is selected: everything mirrored, this device
    // asked for, this device stopped.
    struct Case {
        const char* name;
        DeviceRecord record;
        std::function<std::optional<S>(const DeviceRecord&)> expected;
        bool autoMirror = false;
        bool requested = false;
        bool stopped = false;
    };
    const std::vector<Case> cases = {
        {"a simulator", lifecycleSimulator("SIM", "Desk iPhone"), none, true},
        {"an Android phone", android, none, true},
        {"a model not known yet, before its issue", unknownModel, connecting},
        {"a watch", watch, none, true},
        {"an unpaired network device", networkDevice, none},
        {"ready, never asked to mirror", guidePhone("READY"), none},
        {"ready, asked to mirror", guidePhone("ASKED"), connecting, false, true},
        {"ready, everything mirrored", guidePhone("AUTO"), connecting, true},
        {"ready, its mirror stopped", guidePhone("STOPPED"), none, true, false, true},
        {"Developer Mode off", guidePhone("DEVMODE", developerModeOff), developerMode},
        {"locked, no restart yet", guidePhone("LOCKED", locked), none},
        {"not trusted", guidePhone("UNTRUSTED", [](DeviceProbe& p) { p.trusted = false; }), none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registry->store(c.record);
        // Set for every case, since all of them share one model and an earlier `true` would
        // otherwise carry over.
        model->setAutoMirror(c.autoMirror);
        if (c.requested) model->startMirroring(c.record.udid.text());
        // Comes after auto-mirroring is set, so the case has both: the stop outweighs it, and no
        // stage is shown.
        if (c.stopped) model->stopMirroring(c.record.udid.text());
        model->select(c.record.udid.text());
        // Read back after all steps, so the comparison uses the record the stage was made from.
        const auto record = registry->device(c.record.udid.text());
        ASSERT_TRUE(record);
        EXPECT_EQ(model->connectionGuide().stage(), c.expected(*record));
    }
}

TEST_F(AppModelConnectionGuide, WithNothingSelectedTheGuideWaitsUnlessASelectedDeviceStillHasASession) {
    EXPECT_EQ(model->connectionGuide().stage(), ConnectionStage{ConnectionStage::Waiting{}});

    // Selected, gone from the list before its session ended.
    registry->store(guidePhone("PHONE"));
    model->startMirroring("PHONE");
    model->select("PHONE");
    ASSERT_TRUE(hasSession("PHONE"));
    // Removed without reconcileDevices(), so the session outlives the record. The guide then shows
    // nothing rather than Waiting.
    registry->removeRecord("PHONE");
    EXPECT_EQ(model->connectionGuide().stage(), std::nullopt);
}

TEST_F(AppModelConnectionGuide, ADeviceRestartingForDeveloperModeIsAwaitedThenAsksForItsLastStep) {
    registry->store(guidePhone("PHONE", developerModeOff));
    // Selecting a phone whose Developer Mode is off is what puts it in the walkthrough; leaves()
    // would otherwise have no one to await.
    model->select("PHONE");
    ASSERT_TRUE(tracked("PHONE"));

    leaves("PHONE");
    // Whether a device is still awaited depends on the time passed in, so this has to be the
    // model's clock and not the real one.
    const auto awaited = model->connectionGuide().walkthrough().get().awaited(model->now());
    ASSERT_TRUE(awaited);
    EXPECT_EQ(awaited->udid.text(), "PHONE");
    EXPECT_EQ(model->connectionGuide().stage(), ConnectionStage{ConnectionStage::Restarting{*awaited}});

    // Back, locked after its restart: the last step of the walkthrough.
    clock->advance(seconds(40));
    // A locked phone alone has no stage, as the table above shows. It gets the last step here
    // because it was awaited when it came back.
    registry->store(guidePhone("PHONE", locked));
    model->select("PHONE");
    EXPECT_EQ(model->connectionGuide().stage(),
              (ConnectionStage{ConnectionStage::DeveloperMode{*registry->device("PHONE"), true}}));
    // The walkthrough remembers the restart: a phone that reads as Developer Mode off again stays
    // at the last step (true) and doesn't go back to the first (false).
    registry->store(guidePhone("PHONE", developerModeOff));
    model->reconcileDevices();
    EXPECT_EQ(model->connectionGuide().stage(),
              (ConnectionStage{ConnectionStage::DeveloperMode{*registry->device("PHONE"), true}}));
}

TEST_F(AppModelConnectionGuide, TheWaitForARestartingDeviceEndsOneSecondAfterItsTimeRunsOut) {
    registry->store(guidePhone("PHONE", developerModeOff));
    model->select("PHONE");
    leaves("PHONE");

    // Refreshed 200 s after it left: the timer fires 101 s later.
    clock->advance(seconds(200));
    model->connectionGuide().refreshWalkthrough();
    EXPECT_TRUE(std::holds_alternative<ConnectionStage::Restarting>(model->connectionGuide().stage()->stage));
    // 200 s and 100 s make exactly 300 s, which still counts as awaited; the next second makes 301
    // s and ends the wait.
    EXPECT_TRUE(notYet(seconds(100), [&] { return !tracked("PHONE"); }));
    EXPECT_TRUE(std::holds_alternative<ConnectionStage::Restarting>(model->connectionGuide().stage()->stage))
        << "still awaited at exactly 300 s";
    EXPECT_TRUE(after(seconds(1), [&] { return !tracked("PHONE"); }));
    EXPECT_EQ(model->connectionGuide().stage(), ConnectionStage{ConnectionStage::Waiting{}});
    // Timers sleep on the test clock, so a count of zero shows that the end of the wait didn't set
    // another one.
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; })) << "no further timer";
}

TEST_F(AppModelConnectionGuide, ADeviceAwaitedForExactlyItsWholeTimeGetsTheShortestPause) {
    registry->store(guidePhone("PHONE", developerModeOff));
    model->select("PHONE");
    leaves("PHONE");
    clock->advance(seconds(300));
    // No time remains, but 300 s is still within the wait, so the device stays and the pause is
    // the one extra second: nothing at 999 ms, gone at 1000 ms.
    model->connectionGuide().refreshWalkthrough();
    ASSERT_TRUE(tracked("PHONE"));
    EXPECT_TRUE(notYet(milliseconds(999), [&] { return !tracked("PHONE"); }));
    EXPECT_TRUE(after(milliseconds(1), [&] { return !tracked("PHONE"); }));

    // Left 400 s before anyone looked: not awaited, and no timer.
    registry->store(guidePhone("OTHER", developerModeOff));
    model->select("OTHER");
    leaves("OTHER");
    clock->advance(seconds(400));
    // The clock passes the whole wait in one jump, so the entry goes once the main queue is
    // served. The refresh that follows finds no one to await.
    ASSERT_TRUE(MainQueue::runUntil([&] { return !tracked("OTHER"); }));
    model->connectionGuide().refreshWalkthrough();
    EXPECT_EQ(model->connectionGuide().stage(), ConnectionStage{ConnectionStage::Waiting{}});
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
}

TEST_F(AppModelConnectionGuide, ADeviceThatBecameReadyIsCelebratedForAMomentEvenWithItsMirrorOpen) {
    registry->store(guidePhone("FIRST", developerModeOff));
    model->select("FIRST");
    // The same phone, now ready. It has to be selected with Developer Mode off first, as only a
    // device in the walkthrough is celebrated.
    registry->store(guidePhone("FIRST"));
    model->startMirroring("FIRST");
    ASSERT_TRUE(hasSession("FIRST"));
    EXPECT_EQ(model->connectionGuide().celebratingUDID().get(), "FIRST");
    // The mirror is already open, which by itself would leave no stage; the celebration comes
    // before it.
    EXPECT_EQ(model->connectionGuide().stage(),
              ConnectionStage{ConnectionStage::Ready{*registry->device("FIRST")}});
    EXPECT_TRUE(
        notYet(milliseconds(1799), [&] { return !model->connectionGuide().celebratingUDID().get(); }));
    // The 1799 ms above and this one make 1800 ms, the whole celebration. After it the open mirror
    // decides, and the guide disappears.
    EXPECT_TRUE(after(milliseconds(1), [&] { return !model->connectionGuide().celebratingUDID().get(); }));
    EXPECT_EQ(model->connectionGuide().stage(), std::nullopt) << "mirrored now";

    // A newer celebration of another device outlasts the older one's time.
    registry->store(guidePhone("SECOND", developerModeOff));
    registry->store(guidePhone("THIRD", developerModeOff));
    model->select("SECOND");
    registry->store(guidePhone("SECOND"));
    model->reconcileDevices();
    ASSERT_EQ(model->connectionGuide().celebratingUDID().get(), "SECOND");
    // Puts the second celebration 1 s ahead of the third: its time runs out 800 ms after THIRD's
    // begins.
    clock->advance(seconds(1));
    model->select("THIRD");
    registry->store(guidePhone("THIRD"));
    model->reconcileDevices();
    ASSERT_EQ(model->connectionGuide().celebratingUDID().get(), "THIRD");
    // Now 2 s after SECOND's celebration began, past its 1800 ms, so an old timer that cleared
    // whatever was shown would be caught. THIRD is at 1000 ms and ends with the 800 ms that
    // follow.
    EXPECT_TRUE(
        notYet(milliseconds(1000), [&] { return !model->connectionGuide().celebratingUDID().get(); }));
    EXPECT_TRUE(after(milliseconds(800), [&] { return !model->connectionGuide().celebratingUDID().get(); }));
}

TEST_F(AppModelConnectionGuide, ADeviceWhoseMirrorTheUserStoppedIsNotCelebrated) {
    registry->store(guidePhone("PHONE", developerModeOff));
    model->select("PHONE");
    // Stopped while in the walkthrough. Once ready, the phone leaves the walkthrough as usual, but
    // without the celebration.
    model->stopMirroring("PHONE");
    registry->store(guidePhone("PHONE"));
    model->reconcileDevices();
    EXPECT_FALSE(tracked("PHONE"));
    EXPECT_EQ(model->connectionGuide().celebratingUDID().get(), std::nullopt);
}

TEST_F(AppModelConnectionGuide, RevealingDeveloperModeAnswersWhyItFailedInsteadOfFailing) {
    // usbmuxd lists no such device.
    FakeUsbmuxd usbmuxd;
    // Points the lookup at the fake's socket for this test's duration, so a phone cabled to the
    // test machine can't change the answer.
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    std::string answer;
    // The failure comes back as the answer's text, with the reason after the colon. Were it thrown
    // instead, the test would end here.
    runOffMain([&] { answer = model->connectionGuide().revealDeveloperMode("00008110-000A1B2C3D4E5F60"); });
    EXPECT_EQ(answer, "Couldn't show Developer Mode on the device: device is not connected");
    // The use is recorded although showing the switch failed.
    EXPECT_EQ(features, std::vector<std::string>{"reveal_developer_mode"});
}

}  // namespace
