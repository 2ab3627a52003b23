// A foldable's hinge and pose through the back end, on a hosted foldable:
// moves reach the pose service as hinge angles, a replaced move is told
// apart from one that arrived, and turning a foldable sends the hinge first
// on a fresh connection.
#include <gtest/gtest.h>

#include <atomic>

#include "HostedSimulatorPlatform.h"
#include "ManualClockRunner.h"
#include "PoseControls.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "foundation/Task.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/HingeDriver.h"
#include "simulator/Offload.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using priv::XpcValue;

// A hosted foldable that attaches open: a dark cover panel (screen 1) and a
// lit inner one (screen 7), a pose service, and display information that
// says which panel shows. Without `foldable`, a phone with the one display.
struct FoldableRig : testing::InstalledHostedPlatform {
    std::shared_ptr<testing::HostedDevice> hosted = platform->addDevice();
    std::string udid = hosted->udid().string();
    std::shared_ptr<testing::HostedService> pose;
    std::atomic<std::int64_t> shown{7};
    std::shared_ptr<CoreSimulatorBackend> backend = CoreSimulatorBackend::make(SimulatorPlatform::iOS);

    explicit FoldableRig(bool foldable = true) {
        auto panel = [&](std::uint32_t screenID, bool lit) {
            auto display = platform->addDisplay(*hosted, 20 + int(screenID), 40, 0, screenID);
            auto surface = std::static_pointer_cast<testing::HostedSurface>(display->surface());
            surface->fill(0xFF000000);
            if (lit) surface->setPixel(0, 0, 0xFFFFFFFF);
        };
        if (foldable) panel(1, false);
        panel(7, true);
        pose = hosted->addService(vendorDefinedService);
        hosted->addService(SimulatorDisplayInfo::service)->setAnswer([this](const XpcValue&, testing::HostedReply reply) {
            auto display = XpcValue::dictionary({{"displayId", XpcValue::int64(shown)},
                                                 {"active", XpcValue::boolean(true)},
                                                 {"type", XpcValue::dictionary({{"integrated", XpcValue::dictionary()}})},
                                                 {"currentOrientation", XpcValue::string("rot0")}});
            reply({priv::XpcEvent::message,
                   XpcValue::dictionary(
                       {{"CoreDevice.output", XpcValue::dictionary({{"displays", XpcValue::array({display})}})}})});
        });
    }
    ~FoldableRig() {
        backend->stop();
        offload([] {});
    }

    void attach() { backend->attach(udid, {}); }

    // The controls the pose service was sent; the barrier is left out.
    std::vector<testing::PoseControl> controls() const {
        std::vector<testing::PoseControl> sent;
        for (const auto& message : pose->received())
            if (message["messageType"] == XpcValue::string("IndigoVendorDefinedEvent"))
                sent.push_back(testing::controlOf(message));
        return sent;
    }
    std::vector<double> hingeAngles() const {
        std::vector<double> angles;
        for (const auto& control : controls())
            if (control.source == "hinge-slider-control") angles.push_back(std::get<double>(control.value));
        return angles;
    }
};

TEST(CoreSimulatorBackendHinge, OnlyAFoldableHasAHingeAndItStartsWhereItsPanelsSay) {
    FoldableRig phone(false);
    phone.attach();
    EXPECT_EQ(phone.backend->foldPosture(), std::nullopt);
    EXPECT_EQ(phone.backend->hingeAngle(), std::nullopt);
    EXPECT_EQ(testing::errorMessage([&] { phone.backend->setHinge(FoldPosture::book, phone.udid); }),
              "This simulator doesn't fold");
    EXPECT_EQ(testing::errorMessage([&] { phone.backend->moveHinge(HingePosition::angle(40), phone.udid); }),
              "This simulator doesn't fold");
    phone.backend->hingeArrival();  // nothing to wait for
    EXPECT_TRUE(phone.pose->received().empty()) << "no pose connection for a phone's hinge";

    FoldableRig foldable;
    foldable.attach();
    EXPECT_EQ(foldable.backend->foldPosture(), FoldPosture::open);
    EXPECT_EQ(foldable.backend->hingeAngle(), 180);
    foldable.backend->stop();
    EXPECT_EQ(foldable.backend->foldPosture(), std::nullopt);
    EXPECT_EQ(testing::errorMessage([&] { foldable.backend->moveHinge(90.0); }), "This simulator doesn't fold");
}

TEST(CoreSimulatorBackendHinge, FoldingHalfOpenSwingsTheHingeAndReturnsOnceItGotThere) {
    testing::ScopedManualClock clock;
    FoldableRig rig;
    rig.attach();
    {
        testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(16));
        rig.backend->setHinge(FoldPosture::book, rig.udid);
    }
    EXPECT_EQ(rig.backend->hingeAngle(), 130);
    EXPECT_EQ(rig.backend->foldPosture(), FoldPosture::book);
    EXPECT_FALSE(rig.backend->hingeDriver()->isMoving());
    ASSERT_TRUE(testing::waitUntil([&] { return !rig.hingeAngles().empty() && rig.hingeAngles().back() == 130; }));
    const auto angles = rig.hingeAngles();
    ASSERT_GE(angles.size(), 2u) << "a swing, not a jump";
    for (std::size_t i = 1; i < angles.size(); ++i) EXPECT_LE(angles[i], angles[i - 1] + 1e-9) << i;
    EXPECT_EQ(rig.pose->received().front(), barrierMessage(vendorDefinedService))
        << "the connection proved the service answers before any angle";
    EXPECT_TRUE(rig.backend->showsInner()) << "half open keeps the inner panel";
}

TEST(CoreSimulatorBackendHinge, AMoveReplacedBeforeItArrivedFailsAndTheLaterOneSucceeds) {
    testing::ScopedManualClock clock;
    FoldableRig rig;
    rig.attach();
    {
        // The pose connection opens before the clock stops.
        testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(16));
        rig.backend->setOrientation(DeviceOrientation::portrait);
    }
    auto hinge = rig.backend->hingeDriver();
    auto first = Task<>::spawn([&] { rig.backend->moveHinge(0.0); });
    ASSERT_TRUE(testing::waitUntil([&] { return hinge->currentMove() == 1 && hinge->waiters() == 1; }));
    auto second = Task<>::spawn([&] { rig.backend->moveHinge(100.0); });
    ASSERT_TRUE(testing::waitUntil([&] { return hinge->currentMove() == 2 && hinge->waiters() == 2; }));

    testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(16));
    EXPECT_THROW(tolvane::testing::within(first), CoreSimulatorBackend::HingeMovedAgain);
    EXPECT_NO_THROW(tolvane::testing::within(second));
    EXPECT_EQ(rig.backend->hingeAngle(), 100);
    EXPECT_TRUE(testing::waitUntil([&] { return !rig.hingeAngles().empty() && rig.hingeAngles().back() == 100; }));
}

TEST(CoreSimulatorBackendHinge, TurningAFoldableSendsTheHingeFirstOnlyOnAFreshConnection) {
    testing::ScopedManualClock clock;
    testing::ManualClockRunner runner(clock.get());
    FoldableRig rig;
    rig.attach();
    rig.backend->setOrientation(DeviceOrientation::portrait);
    rig.backend->setOrientation(DeviceOrientation::landscapeRight);
    ASSERT_TRUE(testing::waitUntil([&] { return rig.controls().size() == 3; }));
    auto controls = rig.controls();
    EXPECT_EQ(controls[0].source, "hinge-slider-control");
    EXPECT_EQ(std::get<double>(controls[0].value), 180) << "the driver's angle";
    EXPECT_EQ(std::get<std::string>(controls[1].value), "landscape-left") << "portrait, counted from the inner panel";
    EXPECT_EQ(std::get<std::string>(controls[2].value), "portrait");

    // A closed pose connection is opened again, and the hinge goes first
    // again. (A turn sent before the back end heard of the closing is lost
    // or fails with the closing; the next one reopens.)
    rig.hosted->endConnections(vendorDefinedService, priv::XpcEvent::connectionInvalid);
    ASSERT_TRUE(testing::waitUntil([&] {
        testing::errorMessage([&] { rig.backend->setOrientation(DeviceOrientation::portrait); });
        return testing::waitUntil([&] {
            auto now = rig.controls();
            return now.size() >= 5 && now[now.size() - 2].source == "hinge-slider-control";
        }, std::chrono::milliseconds(200));
    }));
    EXPECT_EQ(std::get<std::string>(rig.controls().back().value), "landscape-left");

    rig.backend->stop();
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->setOrientation(DeviceOrientation::portrait); }),
              "Not connected to the simulator");
}

TEST(CoreSimulatorBackendHinge, WithoutAPoseServiceAnAngleFailsAsTheOpeningDid) {
    testing::ScopedManualClock clock;
    testing::ManualClockRunner runner(clock.get());
    FoldableRig rig;
    rig.hosted->refuseService(vendorDefinedService, std::string("No such service"));
    rig.attach();
    const auto why = testing::errorMessage([&] { rig.backend->moveHinge(HingePosition::angle(60), rig.udid); });
    EXPECT_NE(why.find("No such service"), std::string::npos) << why;
    EXPECT_EQ(rig.backend->hingeAngle(), 180) << "the driver never moved";
}

}  // namespace
}  // namespace tolvane
