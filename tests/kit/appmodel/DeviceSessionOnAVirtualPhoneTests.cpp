// A device session over the real simulator engine of a booted virtual
// iPhone: it goes live and accepts input, a turn and the slow-animations
// switch reach the device's own state, and the stop ends the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "StandInSimulators.h"
#include "TestSupport.h"
#include "appmodel/DeviceSession.h"
#include "foundation/MainQueue.h"
#include "kit/simulator/BootedVirtualSimulator.h"
#include "simulatorengine/SimulatorEngine.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

// Each test gets its own booted phone, and the same engine serves the session and the test's
// direct queries, so a test can compare what the session publishes with what the device itself
// holds.
class DeviceSessionOnAVirtualPhone : public BootedVirtualSimulator {
protected:
    DeviceSessionOnAVirtualPhone() : BootedVirtualSimulator(SimulatorPlatform::iOS) {}

    void SetUp() override {
        MainQueue::resetForTesting();
        boot("Session Phone");
        SimulatorInfo info;
        info.udid = DeviceIdentifier(udid);
        info.name = "Session Phone";
        info.state = SimulatorState::booted;
        info.productFamily = "iPhone";
        record = DeviceRecord(info);
        engine = SimulatorEngine::make(record, backend);
        session = DeviceSession::make(record, engine);
    }
    // A test may already have stopped the session, hence the check. The session goes, and the work
    // it left on the main queue is run, before the base class takes down the phone.
    void TearDown() override {
        if (session && !session->stopped()) session->stop();
        session.reset();
        MainQueue::drain();
        BootedVirtualSimulator::TearDown();
    }
    // Reads the value from the device's notification file, past the session and the engine. A
    // missing file, broken JSON or an absent key gives nullopt, which compares unequal to any
    // number, so the test fails at its expectation instead of by an exception.
    std::optional<std::uint64_t> slowMotionState() {
        try {
            const auto notify =
                nlohmann::json::parse(readFile(sims.home() / "devices" / udid / "runtime" / "notify.json"));
            return notify.at("com.apple.UIKit.SimulatorSlowMotionAnimationState").at("state").get<std::uint64_t>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Judges by the frontmost app's size in the accessibility tree. A failed read or an absent
    // size counts as not landscape, so the function can be polled while the device is still
    // turning.
    bool appIsLandscape() {
        try {
            const auto size = engine->accessibilityTree(true).applicationSize();
            return size && size->width > size->height;
        } catch (const std::exception&) {
            return false;
        }
    }

    DeviceRecord record;
    std::shared_ptr<SimulatorEngine> engine;
    std::shared_ptr<DeviceSession> session;
};

TEST_F(DeviceSessionOnAVirtualPhone, GoesLiveTurnsTheDeviceSlowsItsAnimationsAndStops) {
    bool live = false;
    session->onLive = [&] { live = true; };
    session->start(nullptr);
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->acceptsInput(); }, 30s));
    EXPECT_TRUE(live);
    EXPECT_TRUE(session->liveSince().get());
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->frameSize().get().height > 0; }, 10s))
        << "the statistics timer reads the picture";
    EXPECT_LT(session->frameSize().get().width, session->frameSize().get().height);
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->slowAnimations().get() == false; }, 10s))
        << "the device's setting is read once the mirror accepts input";

    session->rotate(DeviceOrientation::landscapeLeft);
    // No main queue work runs between the call and this line, so rotate itself has to publish the
    // new value, 3 for landscapeLeft.
    EXPECT_EQ(session->deviceTurns().get(), 3) << "the mirror shows the turn at once";
    // Both halves matter: the session has to finish its rotation, and the engine has to report the
    // same 3 turns that the session showed early.
    ASSERT_TRUE(MainQueue::runUntil([&] { return !session->rotation() && engine->deviceTurns() == 3; }, 20s));
    EXPECT_FALSE(session->actionWarning().get());
    EXPECT_TRUE(waitUntil([&] { return appIsLandscape(); }, 10s)) << "the device's own reading turned";

    session->setSlowAnimations(true);
    // The change count reaching 1 marks the request as finished. The state file is then read just
    // once, without polling, so this wait has to come first.
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->slowAnimationsChanges().get() == 1; }, 20s));
    EXPECT_EQ(session->slowAnimations().get(), true);
    EXPECT_EQ(slowMotionState(), 1u);

    session->stop();
    EXPECT_EQ(session->status().get().phase, EngineStatus::Phase::stopped);
    EXPECT_FALSE(session->acceptsInput());
    EXPECT_TRUE(engine->released(6));
    EXPECT_FALSE(engine->status().inputReady) << "the engine let the device go";
}

}  // namespace
