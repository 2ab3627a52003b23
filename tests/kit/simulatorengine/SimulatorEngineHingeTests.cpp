// A foldable's hinge through the simulator engine, on a virtual foldable
// the stand-in booted: the pose it reports, the angle told to the pose
// handler before each move, and folds that turn the device's panel and the
// mirror's picture.
#include <gtest/gtest.h>

#include <mutex>

#include "EngineTestSupport.h"
#include "Refusal.h"
#include "simulator/HingeDriver.h"
#include "simulator/SimulatorDisplayInfo.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* duoType = "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo";

class SimulatorEngineHinge : public testing::VirtualPhoneEngine {
protected:
    std::mutex mutex;
    std::vector<double> reported;

    void bootDevice(const std::string& type) {
        boot("Hinged", type);
        engine = SimulatorEngine::make(testing::bootedSimulatorRecord(udid, "Hinged"), backend);
        engine->setOnPoseChange([this](const DevicePose& pose) {
            std::lock_guard guard(mutex);
            reported.push_back(pose.hingeAngle.value_or(-1));
        });
        engine->start();
        ASSERT_TRUE(engine->status().inputReady);
    }
    std::vector<double> reports() {
        std::lock_guard guard(mutex);
        return reported;
    }
    bool deviceShowsInner() {
        const auto foldable = backend->foldableScreens();
        const auto active = SimulatorDisplayInfo::read(*device).activeDisplayID;
        return foldable && foldable->innerScreenID && active && *active == std::int64_t(*foldable->innerScreenID);
    }
};

TEST_F(SimulatorEngineHinge, APhoneHasNoPoseAndItsHingeMovesAreRefusedUntold) {
    bootDevice(testing::StandInSimulators::iPhone);
    EXPECT_EQ(engine->pose(), std::nullopt);
    EXPECT_EQ(testing::errorMessage([&] { engine->setHinge(90); }), "This simulator doesn't fold");
    EXPECT_EQ(testing::errorMessage([&] { engine->moveHinge(HingePosition::swing(90)); }),
              "This simulator doesn't fold");
    EXPECT_TRUE(reports().empty());
}

TEST_F(SimulatorEngineHinge, FoldsAreToldFirstAndTurnTheDevicesPanelAndTheMirror) {
    bootDevice(duoType);
    ASSERT_TRUE(engine->pose());
    EXPECT_EQ(engine->pose()->hingeAngle, 180);
    EXPECT_EQ(engine->deviceTurns(), std::nullopt);

    engine->fold(FoldPosture::closed);
    EXPECT_EQ(reports(), std::vector<double>{0});
    // The first report took the display's turns (0); the cover panel that
    // came on reports itself upright too, so the device stays upright and
    // the cover is drawn as it reports, not a quarter turned.
    EXPECT_EQ(engine->deviceTurns(), 0);
    EXPECT_EQ(engine->chassisTurns(std::nullopt), 0);
    EXPECT_EQ(engine->pose()->hingeAngle, 0);
    EXPECT_FALSE(deviceShowsInner());
    EXPECT_TRUE(testing::waitUntil([&] { return engine->video()->frameSize().width == 1398; }, 10s));

    // An angle past the hinge's range is told clamped.
    engine->setHinge(200);
    EXPECT_EQ(reports().back(), 180);
    EXPECT_TRUE(deviceShowsInner());
    EXPECT_TRUE(testing::waitUntil([&] { return engine->video()->frameSize().width == 2007; }, 10s));

    // A swing returns once taken; the arrival waits for its end.
    engine->moveHinge(HingePosition::swing(90));
    EXPECT_EQ(reports().back(), 90);
    engine->hingeArrived();
    EXPECT_EQ(engine->pose()->hingeAngle, 90);
    EXPECT_FALSE(backend->hingeDriver()->isMoving());
}

}  // namespace
}  // namespace tolvane
