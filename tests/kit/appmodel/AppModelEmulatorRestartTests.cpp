// Restarting a slow-mirroring emulator once for a fast mirror: who gets a
// restart, the order of its steps and the start it records, a shutdown that
// cancels it quietly while a waiting agent hears why; the first live mirror
// counted once; and the adb restart that reads the list until every running
// emulator is in adb again, at most ten times.
#include "AppModelEmulatorsHarness.h"
#include "LoggedErrors.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The one name is the key throughout: the registry, the restarts under way, the recorded starts
// and the engines are all looked up by it.
const std::string restartAVD = "Pixel_9_API_35";

// Booted, connected and with a reason for its slow mirror, so a test needs only one change to take
// a condition away. The serial is the same whatever the AVD, so a test that lists several gives
// the others serials of their own.
AndroidEmulator slowEmulator(const std::string& avd = restartAVD) {
    auto emulator = harnessEmulator(avd, AndroidEmulator::State::booted, "emulator-5554");
    emulator.slowMirror = "it draws its screen in software";
    return emulator;
}

struct AppModelEmulatorRestart : AppModelEmulatorsFixture {
    bool restarting(const std::string& udid) { return model->emulatorRestarts.contains(udid); }
    // This app started the emulator of the AVD.
    void startedHere(const std::string& avd = restartAVD) {
        // Works on a copy of the whole map and sets it back, so starts recorded earlier stay when
        // a test calls this for several AVDs in a row.
        auto started = model->startedHere().get();
        started[avd] = model->now();
        model->setStartedHere(started);
    }
};

}  // namespace

// Each of the four emulators breaks one condition and keeps the others, so a refusal points at
// that condition: Fast has no slow mirror, Off isn't connected, Stopped had its mirroring stopped
// and Restarted_Once is already noted as restarted.
TEST_F(AppModelEmulatorRestart, OnlyAConnectedSlowEmulatorNotYetRestartedOrStoppedGetsARestart) {
    auto fast = harnessEmulator("Fast", AndroidEmulator::State::booted, "emulator-5560");
    auto off = slowEmulator("Off");
    off.state = AndroidEmulator::State::shutdown;
    off.serial.reset();
    auto stopped = slowEmulator("Stopped");
    stopped.serial = "emulator-5562";
    auto again = slowEmulator("Restarted_Once");
    again.serial = "emulator-5564";
    showEmulators({fast, off, stopped, again});
    // All four count as started by this app; otherwise that rule alone would refuse them and the
    // loop below would prove nothing.
    for (const std::string udid : {"Fast", "Off", "Stopped", "Restarted_Once"}) startedHere(udid);
    model->stopMirroring("Stopped");
    model->restartedForSpeed.insert("Restarted_Once");
    for (const std::string udid : {"Fast", "Off", "Stopped", "Restarted_Once"}) {
        SCOPED_TRACE(udid);
        EXPECT_FALSE(model->restartEmulatorForSpeed(*registry->device(udid)));
        EXPECT_FALSE(restarting(udid));
    }
    EXPECT_TRUE(emulatorOps->calls().empty());
}

TEST_F(AppModelEmulatorRestart, TheRestartShutsDownStartsAgainAndRefreshesTheStartThisAppMade) {
    LoggedLines info('I');
    showEmulators({slowEmulator()});
    startedHere();
    // Moves time on from the start just recorded, so the check against now() below tells a
    // refreshed start from the old one.
    clock->advance(std::chrono::minutes(10));
    // Set before the restart begins: later reads of the list show the AVD off, as they would after
    // the shutdown step.
    listEmulatorsLater({harnessEmulator(restartAVD, AndroidEmulator::State::shutdown)});
    emulatorOps->boots.answerAll("emulator-5554");

    const auto record = *registry->device(restartAVD);
    const auto restart = model->restartEmulatorForSpeed(record);
    ASSERT_TRUE(restart);
    // A second request while it runs gets the same restart, though the
    // emulator has been restarted once now.
    const auto second = model->restartEmulatorForSpeed(record);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->sameTask(*restart));
    EXPECT_FALSE(model->session(record)) << "no session opens while it restarts";

    // The steps run apart from the test, so what they did is checked only once the restart has
    // left the map.
    ASSERT_TRUE(serveUntil([&] { return !restarting(restartAVD); }));
    EXPECT_EQ(emulatorOps->calls(), (std::vector<std::string>{"shutdown " + restartAVD + " emulator-5554",
                                                               "start " + restartAVD, "wait " + restartAVD}));
    EXPECT_EQ(model->startedHere().get().at(restartAVD), model->now());
    EXPECT_TRUE(lifecycleLogged(info, "] starting it again for a 60 fps mirror: it draws its screen in software"));
    EXPECT_FALSE(model->restartEmulatorForSpeed(record)) << "once per run";
}

// Something else started it (Android Studio, a shell, an earlier session's
// app): it is that one's to end, slow mirror and all.
TEST_F(AppModelEmulatorRestart, AnEmulatorThisAppDidNotStartIsNeverEndedForSpeed) {
    // The setup leaves out startedHere(), which is what separates this refusal from the restart
    // granted in the test above.
    showEmulators({slowEmulator()});
    const auto record = *registry->device(restartAVD);
    EXPECT_FALSE(model->restartEmulatorForSpeed(record));
    EXPECT_FALSE(restarting(restartAVD));
    EXPECT_TRUE(model->session(record)) << "mirrored as it runs";
    model->stopSession(restartAVD, false);
    EXPECT_TRUE(emulatorOps->calls().empty()) << ::testing::PrintToString(emulatorOps->calls());
}

TEST_F(AppModelEmulatorRestart, AShutdownDuringTheRestartCancelsItQuietlyAndTheWaitingAgentHearsWhy) {
    LoggedLines errors('E');
    showEmulators({slowEmulator()});
    startedHere();
    listEmulatorsLater({harnessEmulator(restartAVD, AndroidEmulator::State::shutdown)});
    const auto record = *registry->device(restartAVD);
    const auto restart = model->restartEmulatorForSpeed(record);
    ASSERT_TRUE(restart);
    // No boot answer is scripted, so the restart stays in its wait for the boot. Seeing that wait
    // begin places the shutdown after the launch, not before it.
    ASSERT_TRUE(serveUntil([&] { return emulatorOps->boots.calls() >= 1; }));

    // The agent begins waiting before the shutdown is asked for, on the same restart the app
    // itself follows.
    auto agent = begin([&] { model->awaitSpeedRestart(record, *restart); });
    offMain([&] { model->shutDownEmulator(restartAVD); });
    // Stays empty if the wait ends without an error, and the comparison below then fails.
    std::string text;
    try {
        agent.finish();
    } catch (const TolvaneError& error) {
        text = error.message();
    }
    EXPECT_EQ(text, "Pixel 9 was shut down while it started again.");
    ASSERT_TRUE(serveUntil([&] { return !restarting(restartAVD); }));
    EXPECT_FALSE(model->deviceJobs().error().get());
    EXPECT_TRUE(errors.lines().empty()) << ::testing::PrintToString(errors.lines());
    EXPECT_FALSE(starting(restartAVD));
}

TEST_F(AppModelEmulatorRestart, AFailedRestartIsLoggedAndShownAndNotTriedAgain) {
    LoggedLines errors('E');
    showEmulators({slowEmulator()});
    startedHere();
    listEmulatorsLater({harnessEmulator(restartAVD, AndroidEmulator::State::shutdown)});
    // Only the start step fails, so the emulator has already been shut down when the restart ends.
    emulatorOps->startFails = true;
    const auto record = *registry->device(restartAVD);
    const auto restart = model->restartEmulatorForSpeed(record);
    ASSERT_TRUE(restart);
    ASSERT_TRUE(serveUntil([&] { return !restarting(restartAVD); }));
    EXPECT_EQ(model->deviceJobs().error().get(), "The emulator quit at once.");
    EXPECT_TRUE(lifecycleLogged(errors, "] couldn't start it again: The emulator quit at once."));
    // The restart has ended by now, yet its task still hands the failure to whoever waits on it
    // late.
    EXPECT_THROW(offMain([&] { model->awaitSpeedRestart(record, *restart); }), TolvaneError);
    // A failed restart uses up the one allowed, which keeps a broken emulator from being restarted
    // over and over.
    EXPECT_FALSE(model->restartEmulatorForSpeed(record));
}

TEST_F(AppModelEmulatorRestart, TheFirstLiveMirrorIsCountedOncePerDeviceAndRun) {
    showEmulators({harnessEmulator(restartAVD, AndroidEmulator::State::booted, "emulator-5554")});
    std::vector<std::string> live;
    model->mirrorStartedReported = [&](const DeviceRecord& device) { live.push_back(device.udid.text()); };
    for (int opening = 0; opening < 2; ++opening) {
        auto session = model->session(*registry->device(restartAVD));
        ASSERT_TRUE(session);
        // Each opening makes an engine of its own; the last in the list belongs to the session
        // just opened.
        engines[restartAVD].back()->report(EngineStatus(EngineStatus::Phase::streaming, "Mirroring", true, "", ""));
        // Lets the report's work on the main thread run before the session is stopped.
        MainQueue::drain();
        model->stopSession(restartAVD, false);
    }
    EXPECT_EQ(live, std::vector<std::string>{restartAVD});
}

TEST_F(AppModelEmulatorRestart, TheAdbRestartReadsTheListOnceWhenEveryEmulatorIsBack) {
    // In adb from the start, so the first read already finds nothing missing. A second restart
    // running beside the first would show in the counts below.
    showEmulators({harnessEmulator(restartAVD, AndroidEmulator::State::booted, "emulator-5554")});
    model->restartADB();
    model->restartADB();  // one runs already: nothing more
    EXPECT_TRUE(model->restartingADB().get());
    ASSERT_TRUE(serveUntil([&] { return !model->restartingADB().get(); }));
    EXPECT_EQ(emulatorOps->count("restart adb"), 1u);
    EXPECT_EQ(android->listing.calls(), 1u);
}

TEST_F(AppModelEmulatorRestart, TheAdbRestartGivesUpAfterTenReadsWithAPauseAfterEach) {
    // The list keeps showing this emulator as missing from adb, so no read can end the loop early.
    auto missing = harnessEmulator(restartAVD, AndroidEmulator::State::booted);
    missing.notInADB = "adb doesn't answer on its port";
    showEmulators({missing});
    model->restartADB();
    for (std::size_t read = 1; read <= 10; ++read) {
        SCOPED_TRACE(read);
        // The pause must have begun before the clock moves; an advance made too soon would pass it
        // by and leave it waiting. In round 3 the sleeper is the pause after the third read, so
        // the count is 3.
        ASSERT_TRUE(serveUntil([&] { return clock->sleepers() >= 1; }));
        EXPECT_EQ(android->listing.calls(), read);
        // Ends one pause. The tenth read has one too, so ten advances, 5 seconds of the test's
        // clock, are needed before the restart gives up.
        clock->advance(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(serveUntil([&] { return !model->restartingADB().get(); }));
    EXPECT_EQ(android->listing.calls(), 10u);
    // Giving up is quiet: the banner is for an adb restart that itself fails.
    EXPECT_FALSE(model->deviceJobs().error().get());
}

TEST_F(AppModelEmulatorRestart, AFailedAdbRestartIsShownUnderItsHeading) {
    emulatorOps->restartFails = true;
    model->restartADB();
    ASSERT_TRUE(serveUntil([&] { return model->deviceJobs().error().get().has_value(); }));
    EXPECT_EQ(model->deviceJobs().error().get(), "adb didn't start again.");
    EXPECT_EQ(model->deviceJobs().errorTitle().get(), "Couldn't Restart adb");
    // Waited for separately, as the error can show before the flag is cleared.
    ASSERT_TRUE(serveUntil([&] { return !model->restartingADB().get(); }));
    // With adb not started again there is nothing to look for, so the list isn't read even once.
    EXPECT_EQ(android->listing.calls(), 0u);
}
