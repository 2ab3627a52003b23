// The views' virtual-device jobs: failures go to the banner (under the job's
// title) and the log, never further; starts and shutdowns choose between an
// emulator and a simulator as the registry and the Android list say; an
// emulator's shutdown ends its session, passes its adb serial, and marks it
// stopping until the list shows it shut down.
#include <atomic>

#include "AppModelEmulatorsHarness.h"
#include "LoggedErrors.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string jobsAVD = "Pixel_9_API_35";
const std::string jobsSimulator = "6B1C0F5E-0000-4000-8000-0000000000E1";

struct AppModelDeviceJobs : AppModelEmulatorsFixture {
    bool bannerShown() { return model->deviceJobs().error().get().has_value(); }
};

}  // namespace

TEST_F(AppModelDeviceJobs, AFailedJobIsLoggedAndShownUnderItsTitleAndGoesNoFurther) {
    LoggedLines errors('E');
    struct Case {
        std::optional<DeviceRecord> device;
        std::optional<std::string> title;
        std::string logged;
    };
    const auto simulator = lifecycleSimulator(jobsSimulator, "Desk iPhone");
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "simulator: The job broke."},
        {std::nullopt, std::string("Couldn't Restart adb"), "simulator: The job broke."},
        {simulator, std::nullopt, "[" + simulator.logTag() + "] The job broke."},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.logged);
        model->deviceJobs().setError(std::nullopt, std::string("an earlier heading"));
        errors.clear();
        model->deviceJobs().run(one.device, one.title, [] { throw TolvaneError("The job broke."); });
        ASSERT_TRUE(serveUntil([&] { return bannerShown(); }));
        EXPECT_EQ(model->deviceJobs().error().get(), "The job broke.");
        EXPECT_EQ(model->deviceJobs().errorTitle().get(), one.title);
        EXPECT_TRUE(lifecycleLogged(errors, one.logged)) << ::testing::PrintToString(errors.lines());
    }

    // Success changes nothing.
    model->deviceJobs().setError(std::nullopt, std::nullopt);
    std::atomic<bool> ran{false};
    model->deviceJobs().run(std::nullopt, std::nullopt, [&] { ran = true; });
    ASSERT_TRUE(serveUntil([&] { return ran.load(); }));
    MainQueue::drain();
    EXPECT_FALSE(bannerShown());
}

TEST_F(AppModelDeviceJobs, StartingAnAVDTheRegistryDoesNotShowStartsTheEmulator) {
    showEmulators({harnessEmulator(jobsAVD, AndroidEmulator::State::shutdown)});
    registry->hideEmulator(jobsAVD);
    ASSERT_FALSE(registry->device(jobsAVD));
    model->deviceJobs().startVirtualDevice(jobsAVD);
    ASSERT_TRUE(serveUntil([&] { return model->emulatorBoots.contains(jobsAVD); }));
    EXPECT_EQ(emulatorOps->count("start " + jobsAVD), 1u);
    EXPECT_EQ(model->selectedUDID().get(), jobsAVD) << "the user's start selects it";
    EXPECT_EQ(recording->count("boot " + jobsAVD), 0u);
}

TEST_F(AppModelDeviceJobs, ShuttingDownAUDIDTheRegistryDoesNotKnowShutsASimulatorDown) {
    list({});
    model->deviceJobs().shutDownVirtualDevice(jobsSimulator);
    // The job is over once the list has been read again and the stop mark is gone.
    ASSERT_TRUE(serveUntil([&] {
        return recording->count("shutdown " + jobsSimulator) == 1 && listing->listing.returned() >= 1 &&
               !stopping(jobsSimulator);
    }));
    EXPECT_EQ(features, std::vector<std::string>{"shut_down_simulator"});
    EXPECT_TRUE(emulatorOps->calls().empty());
}

TEST_F(AppModelDeviceJobs, AnEmulatorThatNeitherRunsNorStartsIsLeftAlone) {
    showEmulators({harnessEmulator(jobsAVD, AndroidEmulator::State::shutdown)});
    offMain([&] { model->shutDownEmulator(jobsAVD); });
    EXPECT_TRUE(emulatorOps->calls().empty());
    EXPECT_FALSE(stopping(jobsAVD));
}

TEST_F(AppModelDeviceJobs, ARunningEmulatorLosesItsSessionAndStaysStoppingUntilTheListShowsItOff) {
    showEmulators({harnessEmulator(jobsAVD, AndroidEmulator::State::booted, "emulator-5556")});
    ASSERT_TRUE(model->session(*registry->device(jobsAVD)));
    model->deviceJobs().shutDownVirtualDevice(jobsAVD);
    ASSERT_TRUE(serveUntil([&] { return android->listing.returned() >= 1; }));
    EXPECT_EQ(emulatorOps->count("shutdown " + jobsAVD + " emulator-5556"), 1u);
    MainQueue::drain();
    EXPECT_FALSE(hasSession(jobsAVD));
    EXPECT_TRUE(stopping(jobsAVD)) << "the list still shows it running";
    EXPECT_EQ(features, std::vector<std::string>{"shut_down_emulator"});

    showEmulators({harnessEmulator(jobsAVD, AndroidEmulator::State::shutdown)});
    model->reconcileDevices();
    EXPECT_FALSE(stopping(jobsAVD));
    EXPECT_FALSE(bannerShown());
}

TEST_F(AppModelDeviceJobs, AFailedEmulatorShutdownUnmarksItAndReachesTheBanner) {
    showEmulators({harnessEmulator(jobsAVD, AndroidEmulator::State::booted, "emulator-5556")});
    emulatorOps->shutdownFails = true;
    model->deviceJobs().shutDownVirtualDevice(jobsAVD);
    ASSERT_TRUE(serveUntil([&] { return bannerShown(); }));
    EXPECT_EQ(model->deviceJobs().error().get(), "The emulator is still running.");
    EXPECT_FALSE(stopping(jobsAVD));
}

TEST_F(AppModelDeviceJobs, TheModelGoesOnlyOnceItsJobsHaveEndedRunningTheirMainQueueWorkMeanwhile) {
    LoggedLines errors('E');
    std::atomic<bool> started{false}, ended{false};
    AppModel* const used = model.get();
    model->deviceJobs().run(std::nullopt, std::nullopt, [&, used] {
        started = true;
        // Nothing serves the main queue now but the model's end.
        MainQueue::sync([&] { used->deviceJobs().setError("still in use", std::nullopt); });
        ended = true;
        // The failure reaches the banner of the model that is going.
        throw TolvaneError("The job broke at the end.");
    });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    model.reset();
    EXPECT_TRUE(ended) << "the model went while its job still ran";
    // It waited for the job's end, not out its grace.
    EXPECT_FALSE(lifecycleLogged(errors, "still running")) << ::testing::PrintToString(errors.lines());
}
