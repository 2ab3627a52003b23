// Display information and rotation against a booted virtual iPhone, over
// its real socket.
#include <gtest/gtest.h>

#include <optional>

#include "StandInSimulators.h"
#include "TestSupport.h"
#include "private/SimPlatform.h"
#include "private/VirtualPlatform.h"
#include "simulator/CoreSimulator.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "simulator/SimulatorRotation.h"

namespace tolvane {
namespace {

// A stand-in iPhone whose boot started its device program.
class BootedVirtualIPhone {
public:
    BootedVirtualIPhone() : udid(sims.create("Turns")) { sims.boot(udid); }
    ~BootedVirtualIPhone() {
        try {
            sims.shutdown(udid);
        } catch (const std::exception&) {
        }
    }

    testing::StandInSimulators sims;
    std::string udid;
};

TEST(SimulatorDisplayEndToEnd, ARotationTurnsWhatTheDisplayInformationSays) {
    BootedVirtualIPhone iPhone;
    priv::ScopedSimulatorPlatform platform(std::make_shared<priv::VirtualPlatform>(iPhone.sims.home()));
    auto device = CoreSimulator::device(iPhone.udid);

    auto upright = SimulatorDisplayInfo::read(*device);
    EXPECT_EQ(upright.quarterTurns, 0);
    ASSERT_TRUE(upright.pointScale.has_value());
    EXPECT_GT(*upright.pointScale, 1);
    EXPECT_TRUE(upright.activeDisplayID.has_value());
    EXPECT_EQ(upright.zoomedPoints, std::nullopt);

    struct Step {
        DeviceOrientation orientation;
        std::int64_t turns;
    };
    for (auto step : {Step{DeviceOrientation::landscapeLeft, 3}, Step{DeviceOrientation::portraitUpsideDown, 2},
                      Step{DeviceOrientation::landscapeRight, 1}, Step{DeviceOrientation::portrait, 0}}) {
        rotate(*device, step.orientation);
        std::optional<std::int64_t> turns;
        EXPECT_TRUE(testing::waitUntil([&] {
            turns = SimulatorDisplayInfo::read(*device).quarterTurns;
            return turns == step.turns;
        })) << "wanted " << step.turns << ", read " << turns.value_or(-1);
    }
}

}  // namespace
}  // namespace tolvane
