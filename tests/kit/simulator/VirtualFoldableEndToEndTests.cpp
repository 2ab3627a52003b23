// A virtual foldable booted by the stand-in and folded the way the engine
// folds one: the back end swings its hinge over the pose service, the
// device turns its panels on and off as the hinge passes, and the mirror
// follows to the panel the simulator shows. A runtime without the pose
// service is folded with the fold tool instead.
#include <gtest/gtest.h>

#include <chrono>

#include "LoggedErrors.h"
#include "Refusal.h"
#include "BootedVirtualSimulator.h"
#include "kit/simulator/BackendLog.h"
#include "TestSupport.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/HingeDriver.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "simulator/SimulatorHIDEvent.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* duoType = "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo";
constexpr int coverWidth = 1398, innerWidth = 2007;  // pixels of each panel, upright

class VirtualFoldable : public testing::BootedVirtualSimulator {
protected:
    VirtualFoldable() : BootedVirtualSimulator(SimulatorPlatform::iOS) {}
    testing::TempDir caches;
    testing::ScopedEnv cacheEnv{"XDG_CACHE_HOME", caches.path().string()};
    testing::BackendLog mirror;

    void boot() {
        BootedVirtualSimulator::boot("Duo", duoType);
        backend->attach(udid, mirror.events());
        backend->connectInput();
    }
    // Whether the device itself shows its inner panel, by its display information.
    bool deviceShowsInner() {
        const auto foldable = backend->foldableScreens();
        const auto active = SimulatorDisplayInfo::read(*device).activeDisplayID;
        return foldable && foldable->innerScreenID && active && *active == std::int64_t(*foldable->innerScreenID);
    }
};

TEST_F(VirtualFoldable, FoldingSwingsTheHingeAndTheMirrorFollowsThePanel) {
    boot();
    ASSERT_TRUE(backend->showsInner()) << "the foldable boots open";
    EXPECT_EQ(backend->foldPosture(), FoldPosture::open);
    ASSERT_TRUE(mirror.waitForWidth(innerWidth));

    backend->setHinge(FoldPosture::closed, udid);
    EXPECT_EQ(backend->foldPosture(), FoldPosture::closed);
    EXPECT_FALSE(backend->showsInner());
    EXPECT_FALSE(deviceShowsInner()) << "the device turned to its cover panel";
    EXPECT_TRUE(mirror.waitForWidth(coverWidth));

    // Half open is the inner panel again, reached by the hinge alone.
    backend->setHinge(FoldPosture::book, udid);
    EXPECT_EQ(backend->hingeAngle(), 130);
    EXPECT_TRUE(backend->showsInner());
    EXPECT_TRUE(deviceShowsInner());
    EXPECT_TRUE(mirror.waitForWidth(innerWidth));

    // A turn goes over the pose service and comes back as the panel's turns.
    backend->setOrientation(DeviceOrientation::landscapeRight);
    EXPECT_TRUE(mirror.waitForTurns(1));
}

TEST_F(VirtualFoldable, WithoutThePoseServiceAFoldSwapsTheDisplaysWithTheFoldTool) {
    sims.addFault({{"missing", vendorDefinedService}});
    testing::LoggedInfo info;
    boot();
    ASSERT_TRUE(mirror.waitForWidth(innerWidth));

    backend->setHinge(FoldPosture::closed, udid);
    EXPECT_FALSE(backend->showsInner());
    EXPECT_FALSE(deviceShowsInner());
    EXPECT_EQ(backend->hingeAngle(), 0) << "the driver is left at the posture's angle";
    EXPECT_TRUE(mirror.waitForWidth(coverWidth));
    bool logged = false;
    for (const auto& line : info.lines())
        logged = logged || (line.starts_with("simulator hinge: ") && line.ends_with("; swapping its displays instead"));
    EXPECT_TRUE(logged);
    bool ranTool = false;
    for (const auto& words : sims.invocations())
        ranTool = ranTool || (words.size() == 6 && words[0] == "simctl" && words[1] == "spawn" && words[2] == udid &&
                              words[4] == "-position=closed" && words[5] == "-wait");
    EXPECT_TRUE(ranTool);

    // An angle has no such fallback.
    EXPECT_NE(testing::errorMessage([&] { backend->moveHinge(HingePosition::angle(90), udid); }), "(no failure)");
}

}  // namespace
}  // namespace tolvane
