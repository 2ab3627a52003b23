// Turning a simulator, its slow animations, the accessibility tree and the
// screen reading of the simulator engine: refusals by platform, what a
// failed turn leaves, and a virtual iPhone whose picture, display and app
// show each operation's effect.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "EngineTestSupport.h"
#include "HostedSimulatorPlatform.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "engine/CleanStatusBar.h"
#include "kit/simulator/RecordingXcrun.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/Offload.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulatorengine/SimulatorEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

DeviceRecord turnedRecord(const std::string& udid, const char* family) {
    return testing::bootedSimulatorRecord(udid, "Turned", family);
}

const std::vector<DeviceOrientation> allFour = {DeviceOrientation::portrait, DeviceOrientation::landscapeLeft,
                                                DeviceOrientation::landscapeRight,
                                                DeviceOrientation::portraitUpsideDown};

// What a refusal says, with " (unsupported)" after a platform's own limit.
std::string refusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const TolvaneError& error) {
        if (error.code() == ToolErrorCode::unsupported) {
            EXPECT_EQ(error.inputSent(), false) << error.message();
            return error.message() + " (unsupported)";
        }
        EXPECT_EQ(error.code(), std::nullopt) << error.message();
        return error.message();
    }
    return "nothing refused";
}

TEST(SimulatorEngineRotation, WhatEachPlatformTurnsAndRefuses) {
    struct Case {
        const char* family;
        std::vector<DeviceOrientation> orientations;
        std::string rotation;  // the refusal of a turn before input is ready
        std::string back;      // going back before input is ready
        bool hasBack;
    };
    const Case cases[] = {
        {"iPhone", allFour, "Input isn't ready on Turned yet", "Turned has no Back button (unsupported)", false},
        {"iPad", allFour, "Input isn't ready on Turned yet", "Turned has no Back button (unsupported)", false},
        {"Apple Watch", allFour, "Apple Watch doesn't rotate (unsupported)", "Turned has no Back button (unsupported)",
         false},
        {"Apple TV",
         {},
         "Apple TV doesn't rotate: its picture is always landscape (unsupported)",
         "Input isn't ready on Turned yet",
         true},
        {"Apple Vision",
         {},
         "Apple Vision Pro doesn't rotate: its picture is always landscape (unsupported)",
         "Turned has no Back button (unsupported)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        auto engine = SimulatorEngine::make(turnedRecord("UDID", c.family));
        EXPECT_EQ(engine->orientations(), c.orientations);
        EXPECT_EQ(refusalOf([&] { engine->rotate(DeviceOrientation::landscapeLeft); }), c.rotation);
        EXPECT_EQ(engine->deviceTurns(), std::nullopt) << "a refused turn changes nothing";
        EXPECT_EQ(engine->hasBackButton(), c.hasBack);
        EXPECT_EQ(refusalOf([&] { engine->goBack(); }), c.back);
        EXPECT_EQ(engine->foldPosture(), std::nullopt);
    }
}

TEST(SimulatorEngineRotation, ScreenReadsBeforeAnyPicture) {
    for (const char* family : {"iPhone", "Apple TV"}) {
        SCOPED_TRACE(family);
        auto engine = SimulatorEngine::make(turnedRecord("UDID", family));
        EXPECT_EQ(testing::plainFailure([&] { engine->screenSize(); }), "No picture from Turned yet");
        EXPECT_EQ(testing::plainFailure([&] { engine->elements(); }), "No picture from Turned yet");
    }
    // A headset's elements are never in a tree.
    auto headset = SimulatorEngine::make(turnedRecord("UDID", "Apple Vision"));
    EXPECT_EQ(testing::plainFailure([&] { headset->readAccessibilityTree(); }),
              "visionOS places its elements in 3D, not on the picture: its screen is read with OCR");
    EXPECT_EQ(testing::plainFailure([&] { headset->accessibilityTree(false); }),
              "visionOS places its elements in 3D, not on the picture: its screen is read with OCR");
    EXPECT_EQ(headset->newerAccessibilityTree(AccessibilityTree(), 0), std::nullopt);
    headset->prepareAccessibility();  // nothing to warm up
}

// A live engine on a hosted simulator with a digitizer service and one
// display; the clock is manual when the test installs one first.
struct LiveHostedEngine {
    testing::InstalledHostedPlatform installed;
    std::shared_ptr<testing::HostedDevice> hosted = installed.platform->addDevice();
    std::shared_ptr<testing::HostedService> input = hosted->addService(digitizerService);
    std::shared_ptr<SimulatorEngine> engine;

    LiveHostedEngine(const char* family, int width, int height) {
        installed.platform->addDisplay(*hosted, width, height);
        engine = SimulatorEngine::make(turnedRecord(hosted->udid().string(), family));
        engine->start();
        EXPECT_TRUE(engine->status().inputReady) << engine->status().message;
    }
    ~LiveHostedEngine() {
        engine->stop();
        offload([] {});
    }
};

// A live iPhone on a hosted simulator without a workspace port: the
// simulator can't take a turn.
TEST(SimulatorEngineRotation, AFailedTurnPutsTheDeviceTurnsBack) {
    LiveHostedEngine rig("iPhone", 40, 80);
    EXPECT_THROW(rig.engine->rotate(DeviceOrientation::landscapeLeft), std::exception);
    EXPECT_EQ(rig.engine->deviceTurns(), std::nullopt);
}

// Slow animations on a simulator whose notify state stays what the
// stand-in xcrun answers, whatever is set.
TEST(SimulatorEngineRotation, SlowAnimationsThatDontTake) {
    testing::RecordingXcrun xcrun;
    auto engine = SimulatorEngine::make(turnedRecord("UDID", "iPhone"));
    const std::string state = "com.apple.UIKit.SimulatorSlowMotionAnimationState";
    struct Case {
        std::string answer;
        bool on;
        std::string failure;
    };
    const Case cases[] = {
        {state + " 0\n", true, "Turned kept its animations at their speed"},
        {state + " 1\n", false, "Turned kept its animations slow"},
        {state + " slow\n", true, "The simulator didn't say what " + state + " is set to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        xcrun.answer("simctl spawn UDID notifyutil", c.answer);
        EXPECT_EQ(testing::plainFailure([&] { engine->setSlowAnimations(c.on); }), c.failure);
    }
    xcrun.answer("simctl spawn UDID notifyutil", state + " 2\n");
    EXPECT_TRUE(engine->slowAnimations()) << "any state but 0 is slow";
    EXPECT_TRUE(engine->setSlowAnimations(true));
    const auto calls = xcrun.argumentLists();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (std::vector<std::string>{"simctl", "spawn", "UDID", "notifyutil", "-s", state, "1",
                                                  "-p", state}));
}

// Apple TV's Back is Menu: Escape pressed and let go on a hosted TV.
TEST(SimulatorEngineRotation, BackOnATVIsEscape) {
    LiveHostedEngine rig("Apple TV", 1920, 1080);
    rig.engine->goBack();
    ASSERT_TRUE(testing::waitUntil([&] { return rig.input->received().size() >= 3; }));
    const auto received = rig.input->received();
    ASSERT_EQ(received.size(), 3u);  // the barrier, then the key
    auto escape = [](bool down) {
        return SimulatorHIDEvent{SimulatorHIDEvent::Keyboard{0x29, down}}.message(0, digitizerService);
    };
    EXPECT_EQ(received[1], escape(true));
    EXPECT_EQ(received[2], escape(false));
}

// A wait that ends once its moment is reached can measure a rounding below
// it: the moment and the measure are differences of large media times.
constexpr double timeSlop = 1e-9;

// Waits on a hosted iPhone whose clock runs on its own: the screen stays
// as it is unless something draws.
struct ManualHostedPhone {
    testing::ScopedManualClock clock;
    testing::ManualClockRunner runner{clock.get(), 1ms};
    LiveHostedEngine rig{"iPhone", 40, 80};
    SimulatorEngine& engine = *rig.engine;

    // The picture the new surface brings comes on the back end's queue: a
    // loaded machine could deliver it in the middle of a measured wait.
    // Once it is in, the waits measured are the test's own: a reading the
    // engine starts meanwhile (which sleeps between tries) must not move the
    // clock on while the test is kept from running.
    ManualHostedPhone() {
        EXPECT_TRUE(testing::waitUntil([&] { return engine.video()->frameSerial() > 0; }, 20s));
        runner.followThisThread();
    }
    // Stopping the engine waits for what sleeps on its own threads.
    ~ManualHostedPhone() { runner.followEverySleeper(); }
    void draw() {
        engine.video()->enqueue(PixelBufferPool::make(40, 80, pixelFormatBGRA)->take(), std::nullopt);
    }
};

TEST(SimulatorEngineRotation, AWatchedActionTellsWhetherTheScreenChanged) {
    ManualHostedPhone phone;
    phone.clock->advance(10s);  // long after any input

    double started = 0;
    EXPECT_FALSE(phone.engine.performWatched(false, 0.6, [&] { started = hostMediaTime(); }));
    const double watched = hostMediaTime() - started;
    EXPECT_GE(watched, 0.6 - timeSlop);
    EXPECT_LT(watched, 0.7) << "no frame: the wait ends with its time";

    phone.clock->advance(10s);
    EXPECT_TRUE(phone.engine.performWatched(true, 2, [&] {
        phone.clock->advance(10ms);  // the picture comes a moment later
        phone.draw();
    }));

    phone.clock->advance(10s);
    EXPECT_EQ(testing::errorMessage([&] {
                  phone.engine.performWatched(
                      false, 2, [] { throw TolvaneError(std::string("the app didn't launch")); });
              }),
              "the app didn't launch");
}

TEST(SimulatorEngineRotation, SettlingWaitsForQuietAfterInput) {
    ManualHostedPhone phone;
    phone.clock->advance(10s);
    double start = hostMediaTime();
    phone.engine.settle();
    EXPECT_EQ(hostMediaTime(), start) << "no recent input: nothing to wait for";

    // Nothing drawn after the input: 0.6 s.
    phone.engine.noteInput();
    start = hostMediaTime();
    phone.engine.settle();
    EXPECT_GE(hostMediaTime() - start, 0.6 - timeSlop);
    EXPECT_LT(hostMediaTime() - start, 0.7);

    // A frame after the input: until it is 0.3 s old.
    phone.clock->advance(10s);
    phone.engine.noteInput();
    phone.clock->advance(100ms);
    phone.draw();
    const double drawn = hostMediaTime();
    phone.engine.settle();
    EXPECT_GE(hostMediaTime() - drawn, 0.3 - timeSlop);
    EXPECT_LT(hostMediaTime() - drawn, 0.4);
}

TEST(SimulatorEngineRotation, ASettleTellsEachPictureItWaitsOut) {
    ManualHostedPhone phone;
    phone.clock->advance(10s);
    int told = 0;
    phone.engine.settleWatching([&] { ++told; });
    EXPECT_EQ(told, 0) << "no recent input: no picture to wait out";

    // A picture after the input is told; one that follows while it is
    // waited out is told as well, and waited out in its turn.
    phone.engine.noteInput();
    phone.clock->advance(100ms);
    phone.draw();
    double second = 0;
    phone.engine.settleWatching([&] {
        if (++told > 1) return;
        phone.clock->advance(100ms);
        phone.draw();
        second = hostMediaTime();
    });
    EXPECT_EQ(told, 2);
    EXPECT_GE(hostMediaTime() - second, 0.3 - timeSlop);
    EXPECT_LT(hostMediaTime() - second, 0.4);

    // The picture is quiet already: nothing is told.
    phone.engine.settleWatching([&] { ++told; });
    EXPECT_EQ(told, 2);
}

class SimulatorEngineTurningAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    void SetUp() override { bootLive("Turning Phone"); }
    static std::optional<AccessibilityTree::Node> node(const AccessibilityTree& tree,
                                                       const std::string& name) {
        for (const auto& n : tree.nodes)
            if (n.identifier == name || n.label == name) return n;
        return std::nullopt;
    }
    // The centre of a node of an upright tree as a point of the picture.
    NormalizedPoint pointOf(const AccessibilityTree::Node& n) {
        const auto size = engine->screenSize();
        const auto centre = n.frame->center();
        return {centre.x / size.width, centre.y / size.height};
    }
    // Opens the test app and returns its first tree.
    AccessibilityTree openTestApp() {
        auto home = engine->accessibilityTree(true);
        engine->tap(pointOf(*node(home, "Tolvane Test")));
        AccessibilityTree tree;
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                tree = engine->accessibilityTree(true);
                return node(tree, "counter").has_value();
            },
            10s));
        return tree;
    }
};

TEST_F(SimulatorEngineTurningAVirtualPhone, RotationTurnsThePictureAndTheReading) {
    const Size upright = engine->screenSize();
    ASSERT_LT(upright.width, upright.height);
    EXPECT_EQ(engine->rotate(DeviceOrientation::landscapeLeft), std::nullopt);
    EXPECT_EQ(engine->deviceTurns(), 3);
    EXPECT_TRUE(testing::waitUntil([&] { return engine->orientationTurns() == 3; }, 10s));
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            return engine->screenSize() == Size{upright.height, upright.width};
        },
        10s));
    const auto turned = engine->accessibilityTree(true);
    ASSERT_TRUE(turned.applicationSize());
    EXPECT_GT(turned.applicationSize()->width, turned.applicationSize()->height)
        << "the app is laid out landscape";

    EXPECT_EQ(engine->rotate(DeviceOrientation::portrait), std::nullopt);
    EXPECT_EQ(engine->deviceTurns(), 0);
    EXPECT_TRUE(testing::waitUntil([&] { return engine->orientationTurns() == 0; }, 10s));
    EXPECT_TRUE(testing::waitUntil([&] { return engine->screenSize() == upright; }, 10s));
}

TEST_F(SimulatorEngineTurningAVirtualPhone, SlowAnimationsAreTheDevicesNotifyState) {
    const std::string state = "com.apple.UIKit.SimulatorSlowMotionAnimationState";
    auto stored = [&] {
        auto notify = nlohmann::json::parse(
            testing::readFile(sims.home() / "devices" / udid / "runtime" / "notify.json"));
        return notify[state]["state"].get<std::uint64_t>();
    };
    EXPECT_FALSE(engine->slowAnimations());
    EXPECT_TRUE(engine->setSlowAnimations(true));
    EXPECT_EQ(stored(), 1u);
    EXPECT_TRUE(engine->slowAnimations());
    EXPECT_FALSE(engine->setSlowAnimations(false));
    EXPECT_EQ(stored(), 0u);
    EXPECT_FALSE(engine->slowAnimations());
}

TEST_F(SimulatorEngineTurningAVirtualPhone, TreesAreCachedUntilInputAndReadAgainAfterIt) {
    ASSERT_TRUE(node(openTestApp(), "counter"));
    // Once the picture has caught up with the reading, it shows the tree's elements.
    EXPECT_TRUE(testing::waitUntil([&] { return !engine->readAccessibilityTree().isCovered; }, 10s));
    const auto first = engine->accessibilityTree(true);
    EXPECT_EQ(node(first, "counter")->value, "0");

    // Nothing sent and nothing drawn since: the cached tree.
    const auto again = engine->accessibilityTree(false);
    EXPECT_EQ(again.generation, first.generation);

    // A tap makes the cached tree stale, also without asking for a current one.
    engine->tap(pointOf(*node(first, "counter")));
    const auto afterTap = engine->accessibilityTree(false);
    EXPECT_GT(afterTap.generation, first.generation);
    EXPECT_GT(afterTap.asOf, first.asOf);
    EXPECT_TRUE(testing::waitUntil(
        [&] { return node(engine->accessibilityTree(true), "counter")->value == "1"; }, 10s));

    // A newer tree is one read after the one given.
    const auto latest = engine->accessibilityTree(false);
    const auto newer = engine->newerAccessibilityTree(latest, 5);
    ASSERT_TRUE(newer);
    EXPECT_GT(newer->asOf, latest.asOf);
    EXPECT_GT(newer->generation, latest.generation);
    AccessibilityTree future = latest;
    future.asOf = latest.asOf + 3600;
    EXPECT_EQ(engine->newerAccessibilityTree(future, 0), std::nullopt);
}

TEST_F(SimulatorEngineTurningAVirtualPhone, ASettleReadsTheTreeMeanwhileForTheReadingThatFollowsIt) {
    const auto counter = node(openTestApp(), "counter");
    ASSERT_TRUE(counter);
    // The status bar's clock stands still, so only the tap draws.
    ASSERT_TRUE(tolvane::testing::waitReady(CleanStatusBar::live(*engine, StatusBarValues::clean())->setEnabled(true, std::nullopt, {}), "the clean status bar"));
    ASSERT_TRUE(testing::waitUntil([&] { return !engine->readAccessibilityTree().isCovered; }, 10s));
    const auto readBefore = engine->treeGeneration();
    engine->tap(pointOf(*counter));
    bool told = false;
    engine->settleWatching([&] { told = true; });
    const auto tree = engine->accessibilityTree(true);
    EXPECT_EQ(node(tree, "counter")->value, "1");
    // When the settle waited out the counter's picture (a machine slow
    // enough can draw it after the settle gave up), the reading after it is
    // the one made meanwhile, and no second one.
    if (told) {
        EXPECT_EQ(tree.generation, readBefore + 1);
        EXPECT_EQ(engine->treeGeneration(), readBefore + 1);
    }
    // What the reading gives is what a reading now gives.
    const auto fresh = engine->readAccessibilityTree();
    ASSERT_EQ(fresh.nodes.size(), tree.nodes.size());
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        EXPECT_EQ(fresh.nodes[i].label, tree.nodes[i].label);
        EXPECT_EQ(fresh.nodes[i].value, tree.nodes[i].value);
        EXPECT_EQ(fresh.nodes[i].frame, tree.nodes[i].frame);
    }
}

// A phone shut down under the engine can't be read (after 10 s of asking
// for an app in front); the failure is served again without asking, also
// once the phone answers, until input makes it stale.
TEST_F(SimulatorEngineTurningAVirtualPhone, AFailedReadIsServedAgainUntilInput) {
    const auto tree = engine->accessibilityTree(false);
    engine->noteInput();
    sims.shutdown(udid);
    const std::string failure = testing::plainFailure([&] { engine->accessibilityTree(false); });
    EXPECT_EQ(failure,
              "Turning Phone's accessibility service named no app in front (it does so for a few seconds "
              "after a boot)");

    sims.boot(udid);
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            try {
                return element("Tolvane Test").has_value();
            } catch (const SimulatorAccessibility::Failure&) {
                return false;
            }
        },
        10s))
        << "the phone answers";
    EXPECT_EQ(testing::plainFailure([&] { engine->accessibilityTree(false); }), failure) << "not asked again";
    engine->noteInput();
    const auto again = engine->accessibilityTree(false);
    EXPECT_GT(again.generation, tree.generation);
}

TEST_F(SimulatorEngineTurningAVirtualPhone, TheWarmUpFillsTheCache) {
    engine->prepareAccessibility();
    // The warm-up reads once by itself. (The cached tree is then served
    // until a newer picture, such as the status bar's clock, outdates it.)
    ASSERT_TRUE(testing::waitUntil([&] { return engine->treeGeneration() == 1; }, 10s));
    const auto tree = engine->accessibilityTree(false);
    EXPECT_GE(tree.generation, 1u);
    EXPECT_TRUE(node(tree, "Tolvane Test"));
}

TEST_F(SimulatorEngineTurningAVirtualPhone, ScreenSizeIsThePictureInPoints) {
    const auto pixels = engine->video()->frameSize();
    const double scale = *engine->pointScale();
    EXPECT_EQ(engine->screenSize(), (Size{pixels.width / scale, pixels.height / scale}));
}

}  // namespace
}  // namespace tolvane
