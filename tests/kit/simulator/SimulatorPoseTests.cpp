// A foldable's pose messages, read back with the device's own reader of the
// binary property form, and sent in order on a hosted pose service.
#include <gtest/gtest.h>

#include "HostedSimulatorPlatform.h"
#include "PoseControls.h"
#include "Refusal.h"
#include "TestSupport.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorHIDEvent.h"
#include "simulator/SimulatorPose.h"
#include "simulator/SimulatorServiceConnection.h"

namespace tolvane {
namespace {

using priv::XpcValue;
using testing::controlOf;

TEST(SimulatorPose, HingePositions) {
    struct Case {
        HingePosition position;
        double degrees;
        bool swings;
    } cases[] = {
        {HingePosition::preset(FoldPosture::open), 180, true},
        {HingePosition::preset(FoldPosture::book), 130, true},
        {HingePosition::preset(FoldPosture::closed), 0, true},
        {HingePosition::swing(42.5), 42.5, true},
        {HingePosition::angle(97), 97, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.position.degrees(), c.degrees);
        EXPECT_EQ(c.position.swings(), c.swings) << c.degrees;
    }
}

TEST(SimulatorPose, HingeAndOrientationControls) {
    struct Case {
        XpcValue message;
        const char* source;
        const char* type;
        std::variant<double, std::string> value;
    } cases[] = {
        {hingePoseMessage(130), "hinge-slider-control", "range", 130.0},
        {hingePoseMessage(-3), "hinge-slider-control", "range", 0.0},
        {hingePoseMessage(200), "hinge-slider-control", "range", 180.0},
        {orientationPoseMessage(DeviceOrientation::portrait, true), "orientation-picker-control", "enum",
         std::string("landscape-left")},
        {orientationPoseMessage(DeviceOrientation::portrait, false), "orientation-picker-control", "enum",
         std::string("portrait")},
        {orientationPoseMessage(DeviceOrientation::landscapeLeft, false), "orientation-picker-control", "enum",
         std::string("landscape-left")},
    };
    for (const auto& c : cases) {
        auto control = controlOf(c.message);
        EXPECT_EQ(control.source, c.source);
        EXPECT_EQ(control.type, c.type);
        EXPECT_EQ(control.value, c.value) << c.message.description();
    }
}

TEST(SimulatorPose, TurningAFoldableSendsTheHingeFirstOnAConnectionThatHadNone) {
    struct Case {
        const char* what;
        bool showsInner;
        std::optional<double> target;
        bool connectionHasHinge;
        std::optional<double> hingeSent;  // nothing: the orientation alone
        std::string orientation;
    } cases[] = {
        {"a fresh connection", true, 150, false, 150, "landscape-left"},
        {"the next turn", true, 150, true, std::nullopt, "landscape-left"},
        {"no driver, inner panel", true, std::nullopt, false, 180, "landscape-left"},
        {"no driver, cover panel", false, std::nullopt, false, 0, "portrait"},
    };
    for (const auto& c : cases) {
        auto messages = orientationPoseMessages(DeviceOrientation::portrait, c.showsInner, c.target,
                                                c.connectionHasHinge);
        ASSERT_EQ(messages.size(), c.hingeSent ? 2u : 1u) << c.what;
        if (c.hingeSent) {
            EXPECT_EQ(messages[0], hingePoseMessage(*c.hingeSent)) << c.what;
            EXPECT_EQ(controlOf(messages[0]).value, (std::variant<double, std::string>(*c.hingeSent))) << c.what;
        }
        EXPECT_EQ(controlOf(messages.back()).value, (std::variant<double, std::string>(c.orientation))) << c.what;
    }
}

TEST(SimulatorPose, MessagesGoOutInOrderAndAClosedConnectionStopsThem) {
    testing::InstalledHostedPlatform installed;
    auto hosted = installed.platform->addDevice();
    SimDevice device{hosted};
    auto service = hosted->addService(vendorDefinedService);
    const auto messages = orientationPoseMessages(DeviceOrientation::landscapeRight, true, 130, false);
    SimulatorServiceConnection connection(device, vendorDefinedService);
    sendPoseMessages(connection, messages);
    ASSERT_TRUE(testing::waitUntil([&] { return service->received().size() == 2; }));
    EXPECT_EQ(service->received(), messages);

    hosted->endConnections(vendorDefinedService, priv::XpcEvent::connectionInvalid);
    ASSERT_TRUE(testing::waitUntil([&] { return connection.invalid(); }));
    EXPECT_EQ(testing::errorMessage([&] { sendPoseMessages(connection, messages); }),
              "The simulator's " + std::string(vendorDefinedService) + " connection closed");
    EXPECT_EQ(service->received().size(), 2u) << "nothing more was sent";
}

}  // namespace
}  // namespace tolvane
