// Starting Android emulators: a shut-down emulator is launched and its boot
// waited for or watched; a running one is only waited for; one that adb
// doesn't list is refused before anything is launched; a shutdown during the
// boot ends a waiting start with its own text and an unwatched one silently;
// an unwatched boot that fails otherwise goes to the banner and the log.
#include "AppModelEmulatorsHarness.h"
#include "LoggedErrors.h"
#include "appmodel/DeviceJobsService.h"
#include "screentools/ScreenHandlers.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolRows.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string startAVD = "Pixel_9_API_35";

using AppModelEmulatorStart = AppModelEmulatorsFixture;

}  // namespace

TEST_F(AppModelEmulatorStart, AnAgentsStartLaunchesWaitsForTheBootAndNotesTheStart) {
    showEmulators({harnessEmulator(startAVD, AndroidEmulator::State::shutdown)});
    emulatorOps->boots.answerAll("emulator-5554");
    offMain([&] { model->startEmulator(startAVD, false, true); });

    EXPECT_EQ(emulatorOps->calls(), (std::vector<std::string>{"start " + startAVD, "wait " + startAVD}));
    EXPECT_EQ(features, std::vector<std::string>{"start_emulator"});
    EXPECT_TRUE(model->startedHere().get().contains(startAVD));
    EXPECT_EQ(model->lastUsed.at(startAVD), model->now()) << "marked used once booted";
    EXPECT_FALSE(model->emulatorBoots.contains(startAVD));
    EXPECT_FALSE(model->selectedUDID().get()) << "an agent's start selects nothing";
    EXPECT_TRUE(starting(startAVD)) << "until the list shows it running";
}

TEST_F(AppModelEmulatorStart, ARunningEmulatorIsNotLaunchedAgainButItsBootIsStillWaitedFor) {
    for (auto state : {AndroidEmulator::State::booting, AndroidEmulator::State::booted}) {
        SCOPED_TRACE(static_cast<int>(state));
        showEmulators({harnessEmulator(startAVD, state, "emulator-5554")});
        emulatorOps->boots.answerAll("emulator-5554");
        const auto waitsBefore = emulatorOps->count("wait " + startAVD);
        offMain([&] { model->startEmulator(startAVD, false, true); });
        EXPECT_EQ(emulatorOps->count("start " + startAVD), 0u);
        EXPECT_EQ(emulatorOps->count("wait " + startAVD), waitsBefore + 1);
        EXPECT_FALSE(model->startedHere().get().contains(startAVD));
    }
}

TEST_F(AppModelEmulatorStart, AStartWithoutRecordingLeavesStartedHereAloneEvenWhenItLaunched) {
    showEmulators({harnessEmulator(startAVD, AndroidEmulator::State::shutdown)});
    emulatorOps->boots.answerAll("emulator-5554");
    offMain([&] { model->launchEmulator(startAVD, false, true, false); });
    EXPECT_EQ(emulatorOps->count("start " + startAVD), 1u);
    EXPECT_FALSE(model->startedHere().get().contains(startAVD));
}

TEST_F(AppModelEmulatorStart, AnEmulatorAdbDoesNotListIsRefusedBeforeLaunchingThoughTheUsersChoiceSelectsIt) {
    auto emulator = harnessEmulator(startAVD, AndroidEmulator::State::booted);
    emulator.notInADB = "adb doesn't answer on its port";
    showEmulators({emulator});
    const auto text = failure([&] { model->startEmulator(startAVD, true, true); });
    EXPECT_EQ(text, "Pixel 9 is running, but adb doesn't answer on its port. Tolvane reaches emulators through adb: "
                    "restart adb (Restart adb in Tolvane, or `adb kill-server` then `adb start-server`), then try "
                    "again.");
    EXPECT_TRUE(emulatorOps->calls().empty());
    EXPECT_EQ(model->selectedUDID().get(), startAVD);
    EXPECT_TRUE(model->mirrorRequested().get().contains(startAVD));
    EXPECT_FALSE(starting(startAVD));
}

// take_screenshot naming an emulator that runs while adb can't reach it (no
// adb server answers, or nothing names the AVD the serial runs) is refused
// at once with why, without a launch or a wait for a boot.
TEST_F(AppModelEmulatorStart, AScreenshotOfAnEmulatorAdbCantReachIsRefusedAtOnceSayingWhy) {
    auto away = harnessEmulator(startAVD, AndroidEmulator::State::booting);
    away.notInADB = "no adb server answers on 127.0.0.1:5037";
    AndroidEmulator unread;
    unread.avdName = unread.name = "emulator-5560";
    unread.state = AndroidEmulator::State::booting;
    unread.unidentified = "adb lists emulator-5560, but its console didn't say which AVD it runs (no answer)";
    showEmulators({away, unread});
    const std::shared_ptr<AgentHost> host(&model->agentHost(), [](AgentHost*) {});
    const TolvaneTools::ToolContext context{host, nullptr, {}};
    struct Case {
        std::string device;
        std::string says;
    };
    for (const auto& c : std::vector<Case>{{"Pixel 9", "It's running, but no adb server answers on 127.0.0.1:5037."},
                                           {"emulator-5560", "emulator-5560 isn't ready: adb lists emulator-5560, "
                                                             "but its console didn't say which AVD it runs"}}) {
        SCOPED_TRACE(c.device);
        std::optional<TolvaneError> refused;
        const auto began = std::chrono::steady_clock::now();
        offMain([&] {
            try {
                TolvaneTools::takeScreenshot({{"device", c.device}}, context);
            } catch (const TolvaneError& error) {
                refused = error;
            }
        });
        const auto spent = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(refused) << "answered";
        EXPECT_NE(refused->message().find(c.says), std::string::npos) << refused->message();
        EXPECT_EQ(refused->code(), ToolErrorCode::deviceNotReady);
        EXPECT_LT(spent, std::chrono::seconds(1)) << "the call waited";
    }
    EXPECT_TRUE(emulatorOps->calls().empty()) << "nothing launched or awaited";
}

TEST_F(AppModelEmulatorStart, AnAgentIsRefusedAnEmulatorWhoseMirrorTheUserStopped) {
    showEmulators({harnessEmulator(startAVD, AndroidEmulator::State::shutdown)});
    model->stopMirroring(startAVD);
    features.clear();
    const auto text = failure([&] { model->startEmulator(startAVD, false, true); });
    EXPECT_EQ(text.rfind("Mirroring Pixel 9 is stopped in Tolvane.", 0), 0u) << text;
    EXPECT_TRUE(emulatorOps->calls().empty());
    EXPECT_TRUE(features.empty());
}

TEST_F(AppModelEmulatorStart, AFailedLaunchEndsTheStartAndReachesTheCaller) {
    showEmulators({harnessEmulator(startAVD, AndroidEmulator::State::shutdown)});
    emulatorOps->startFails = true;
    EXPECT_EQ(failure([&] { model->startEmulator(startAVD, false, true); }), "The emulator quit at once.");
    EXPECT_FALSE(starting(startAVD));
    EXPECT_FALSE(model->emulatorBoots.contains(startAVD));
}

TEST_F(AppModelEmulatorStart, AShutdownDuringAWaitedBootGivesItsOwnTextAndAnUnwatchedOneIsSilent) {
    showEmulators({harnessEmulator(startAVD, AndroidEmulator::State::shutdown)});
    LoggedLines errors('E');
    auto waiting = begin([&] { model->startEmulator(startAVD, false, true); });
    ASSERT_TRUE(serveUntil([&] { return emulatorOps->boots.calls() >= 1; }));
    offMain([&] { model->shutDownEmulator(startAVD); });
    std::string text;
    try {
        waiting.finish();
    } catch (const TolvaneError& error) {
        text = error.message();
    }
    EXPECT_EQ(text, "Pixel 9 was shut down before it finished starting.");
    EXPECT_EQ(emulatorOps->count("shutdown " + startAVD + " -"), 1u) << "shut down though the list shows it off";
    EXPECT_FALSE(starting(startAVD));

    // Nobody waits: the cancelled boot shows nothing.
    offMain([&] { model->startEmulator(startAVD, true, false); });
    ASSERT_TRUE(serveUntil([&] { return emulatorOps->boots.calls() >= 2; }));
    offMain([&] { model->shutDownEmulator(startAVD); });
    ASSERT_TRUE(serveUntil([&] { return !starting(startAVD) && emulatorOps->boots.returned() >= 2; }));
    MainQueue::drain();
    EXPECT_FALSE(model->deviceJobs().error().get());
    EXPECT_TRUE(errors.lines().empty());
}

TEST_F(AppModelEmulatorStart, AnUnwatchedBootThatFailsIsShownAndLoggedUnderTheDevicesTag) {
    showEmulators({harnessEmulator(startAVD, AndroidEmulator::State::shutdown)});
    LoggedLines errors('E');
    offMain([&] { model->startEmulator(startAVD, true, false); });
    EXPECT_EQ(model->selectedUDID().get(), startAVD);
    EXPECT_TRUE(model->emulatorBoots.contains(startAVD));
    emulatorOps->boots.fail(0, TolvaneError("Pixel 9 didn't finish booting in 300 seconds."));
    ASSERT_TRUE(serveUntil([&] { return model->deviceJobs().error().get().has_value(); }));
    EXPECT_EQ(model->deviceJobs().error().get(), "Pixel 9 didn't finish booting in 300 seconds.");
    EXPECT_FALSE(model->deviceJobs().errorTitle().get());
    ASSERT_TRUE(serveUntil([&] { return !model->emulatorBoots.contains(startAVD); }));
    EXPECT_FALSE(starting(startAVD));
    const auto tag = registry->device(startAVD)->logTag();
    // The log redacts the device's name to its tag.
    EXPECT_TRUE(lifecycleLogged(errors, "[" + tag + "] didn't finish starting: " + tag + " didn't finish booting"))
        << ::testing::PrintToString(errors.lines());
}

TEST_F(AppModelEmulatorStart, ALaterStartsBootTaskIsNotRemovedWhenTheEarlierOneEnds) {
    showEmulators({harnessEmulator(startAVD, AndroidEmulator::State::shutdown)});
    // Each boot runs on a thread of its own: the second start comes once the
    // first one's boot is waiting, so that the first wait is the first's.
    offMain([&] { model->startEmulator(startAVD, false, false); });
    ASSERT_TRUE(serveUntil([&] { return emulatorOps->boots.calls() >= 1; }));
    offMain([&] { model->startEmulator(startAVD, false, false); });
    ASSERT_TRUE(serveUntil([&] { return emulatorOps->boots.calls() >= 2; }));
    emulatorOps->boots.answer(0, "emulator-5554");
    ASSERT_TRUE(serveUntil([&] { return emulatorOps->boots.returned() >= 1; }));
    // The first watcher's work reaches the main thread after its boot returned.
    ASSERT_TRUE(serveUntil([&] { return android->listing.returned() >= 3; }));
    MainQueue::drain();
    EXPECT_TRUE(model->emulatorBoots.contains(startAVD)) << "the second start's boot still runs";
    emulatorOps->boots.answer(1, "emulator-5554");
    ASSERT_TRUE(serveUntil([&] { return !model->emulatorBoots.contains(startAVD); }));
}

// A start the quit cuts short stops the emulator it launched, which nothing
// would watch once the app is gone; one cut otherwise (the agent went away)
// leaves it running, for the app to follow.
TEST_F(AppModelEmulatorStart, AStartTheQuitCutsShortStopsTheEmulatorItLaunched) {
    showEmulators({harnessEmulator(startAVD, AndroidEmulator::State::shutdown)});
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "agent gone");
        std::promise<void> release;
        auto released = release.get_future().share();
        emulatorOps->whileStarting = [released] { waitReady(released, "the test's release of the start"); };
        const auto starts = emulatorOps->count("start " + startAVD);
        auto call = Task<>::spawn([&] { model->startEmulator(startAVD, false, true); });
        ASSERT_TRUE(serveUntil([&] { return emulatorOps->count("start " + startAVD) == starts + 1; }));
        if (quit) model->shutDown([] {});
        call.cancel();
        release.set_value();
        ASSERT_TRUE(serveUntil([&] { return call.waitFor(std::chrono::seconds(0)); }));
        EXPECT_THROW(call.value(), CancellationError);
        EXPECT_EQ(emulatorOps->count("shutdown " + startAVD + " -"), quit ? 1u : 0u);
        EXPECT_EQ(emulatorOps->runsAsLaunched(startAVD), !quit);
        EXPECT_FALSE(starting(startAVD));
    }
}

// Cut while it waits for the boot, a start ends at once rather than when the
// boot does: the quit stops the emulator it launched; an agent that went
// leaves the boot running, followed as one nobody waits for.
TEST_F(AppModelEmulatorStart, AStartCutDuringTheBootWaitEndsAtOnceAndTheQuitStopsWhatItLaunched) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "agent gone");
        showEmulators({harnessEmulator(startAVD, AndroidEmulator::State::shutdown)});
        const auto boots = emulatorOps->boots.calls();
        auto call = Task<>::spawn([&] { model->startEmulator(startAVD, false, true); });
        ASSERT_TRUE(serveUntil([&] { return emulatorOps->boots.calls() == boots + 1; }));
        if (quit) model->shutDown([] {});
        call.cancel();
        // The boot is never answered: the call ends without it, as soon as
        // its wait next looks at the cancel (every tenth of a second), not
        // when a wait for the boot would give up.
        ASSERT_TRUE(MainQueue::runUntil([&] { return call.waitFor(std::chrono::seconds(0)); },
                                        std::chrono::seconds(5)))
            << "the call still waits for the boot";
        EXPECT_THROW(call.value(), CancellationError);
        EXPECT_EQ(emulatorOps->count("shutdown " + startAVD + " -"), quit ? 1u : 0u);
        EXPECT_EQ(emulatorOps->runsAsLaunched(startAVD), !quit);
        if (quit) {
            EXPECT_FALSE(starting(startAVD));
            EXPECT_FALSE(model->emulatorBoots.contains(startAVD));
            continue;
        }
        // The boot goes on and, once it ends, its watcher lets it go.
        EXPECT_TRUE(model->emulatorBoots.contains(startAVD));
        emulatorOps->boots.answer(boots, "emulator-5554");
        ASSERT_TRUE(serveUntil([&] { return !model->emulatorBoots.contains(startAVD); }));
    }
}
