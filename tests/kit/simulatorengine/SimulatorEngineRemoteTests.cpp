// Apple TV touches of the simulator engine: the exact remote keys a hosted
// TV's input service receives for swipes, drags, the mirror's touches and
// scroll steps (on a manual clock), the refusals before anything is sent,
// and taps, swipes and clicks that move the focus of a virtual TV and open
// what they land on, as the TV's own accessibility answers show.
#include <gtest/gtest.h>

#include <chrono>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "kit/simulator/BootedVirtualSimulator.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using priv::XpcValue;

constexpr std::uint32_t upKey = 0x52, downKey = 0x51, leftKey = 0x50, rightKey = 0x4F;

// A hosted Apple TV whose clock moves 1 ms whenever something sleeps.
struct RemoteRig : testing::SteppedEngineRig {
    explicit RemoteRig(bool started = true) : SteppedEngineRig("Apple TV", "Den TV", started) {}

    // Each key pressed and let go, in order.
    std::vector<XpcValue> presses(const std::vector<std::uint32_t>& usages) const {
        std::vector<XpcValue> out;
        for (const auto usage : usages) {
            out.push_back(key(usage, true));
            out.push_back(key(usage, false));
        }
        return out;
    }
};

TEST(SimulatorEngineRemote, SwipesAndDragsPressOneArrowHeldBriefly) {
    struct Case {
        const char* name;
        std::function<void(SimulatorEngine&)> gesture;
        std::vector<std::uint32_t> keys;
    } cases[] = {
        {"a swipe up presses down", [](SimulatorEngine& e) { e.swipe({{0.5, 0.8}, {0.5, 0.5}}, 0.3, 0); },
         {downKey, downKey}},
        {"only a path's ends count", [](SimulatorEngine& e) { e.swipe({{0.5, 0.1}, {0.1, 0.1}, {0.5, 0.9}}, 0.3, 1); },
         {upKey, upKey, upKey, upKey}},
        {"a drag to the right presses left", [](SimulatorEngine& e) { e.drag({0.25, 0.5}, {0.75, 0.5}, 0.5, 0.3, 0.5); },
         {leftKey, leftKey, leftKey}},
        {"a swipe that ends where it began", [](SimulatorEngine& e) { e.swipe({{0.4, 0.4}, {0.4, 0.4}}, 0.3, 0); }, {}},
        {"an empty path", [](SimulatorEngine& e) { e.swipe({}, 0.3, 0); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteRig rig;
        const auto slept = rig.sleptDuring([&] { c.gesture(*rig.engine); });
        const auto expected = rig.presses(c.keys);
        EXPECT_EQ(rig.events(expected.size()), expected);
        // Each press held 0.06 s, 0.12 s between presses; no touch at all.
        const long long n = static_cast<long long>(c.keys.size());
        EXPECT_GE(slept, n == 0 ? 0 : 60 * n + 120 * (n - 1));
    }
}

TEST(SimulatorEngineRemote, MirrorTouchesAndScrollStepsQueueArrows) {
    RemoteRig rig;
    auto& engine = *rig.engine;
    engine.touch(TouchPhase::ended, {0.5, 0.5}, 0);  // never began: nothing
    engine.touch(TouchPhase::began, {0.5, 0.5}, 0);
    engine.touch(TouchPhase::cancelled, {0.5, 0.5}, 0);
    engine.touch(TouchPhase::ended, {0.5, 0.9}, 0);  // cancelled: nothing
    engine.touch(TouchPhase::began, {0.5, 0.5}, 0);
    engine.touch(TouchPhase::moved, {0.5, 0.7}, 0);
    engine.touch(TouchPhase::ended, {0.5, 0.9}, 0);  // the finger went down 0.4: up twice
    engine.scroll({0.5, 0.5}, {0, 0}, ScrollPhase::began);
    engine.scroll({0.5, 0.5}, {0, 0.25}, ScrollPhase::changed);  // up twice, 0.05 carried
    engine.scroll({0.5, 0.5}, {0, 0.06}, ScrollPhase::changed);  // up
    engine.scroll({0.5, 0.5}, {-0.1, 0}, ScrollPhase::ended);    // right
    engine.scroll({0.5, 0.5}, {0, 0.06}, ScrollPhase::changed);  // the carry was cleared: nothing
    engine.magnify({0.5, 0.5}, 2, ScrollPhase::began);
    const auto expected = rig.presses({upKey, upKey, upKey, upKey, upKey, rightKey});
    EXPECT_EQ(rig.events(expected.size()), expected);
    // What was queued ran in order: a last queued piece runs after all of it.
    std::atomic<bool> done = false;
    engine.enqueueInput([&](SimulatorEngine&) { done = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return done.load(); }, 20s));
    EXPECT_EQ(rig.received(), expected);
}

TEST(SimulatorEngineRemote, TouchesBeforeInputIsReadySendNothing) {
    struct Case {
        const char* name;
        std::function<void(SimulatorEngine&)> gesture;
        std::string message;
    } cases[] = {
        {"tap", [](SimulatorEngine& e) { e.tap({0.5, 0.5}); }, "Input isn't ready on Den TV yet"},
        {"long press", [](SimulatorEngine& e) { e.longPress({0.5, 0.5}, 1); }, "Input isn't ready on Den TV yet"},
        // A double tap's walk doesn't ask for input first: it finds no picture.
        {"double tap", [](SimulatorEngine& e) { e.doubleTap({0.5, 0.5}); }, "No picture from Den TV yet"},
        {"swipe", [](SimulatorEngine& e) { e.swipe({{0.5, 0.8}, {0.5, 0.2}}, 0.3, 0); },
         "Input isn't ready on Den TV yet"},
        {"drag", [](SimulatorEngine& e) { e.drag({0.5, 0.8}, {0.5, 0.2}, 0, 0.3, 0); },
         "Input isn't ready on Den TV yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteRig rig(false);
        try {
            c.gesture(*rig.engine);
            ADD_FAILURE() << "went through";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_FALSE(error.code().has_value());
        }
        EXPECT_TRUE(rig.received().empty());
    }
}

// ---- A virtual Apple TV ------------------------------------------------------------------

constexpr const char* remoteTVType = "com.apple.CoreSimulator.SimDeviceType.Apple-TV-4K-3rd-generation-4K";
constexpr const char* remoteTVRuntime = "com.apple.CoreSimulator.SimRuntime.tvOS-27-0";

class SimulatorEngineRemoteOnAVirtualTV : public testing::VirtualSimulatorEngine {
protected:
    SimulatorEngineRemoteOnAVirtualTV() : VirtualSimulatorEngine(SimulatorPlatform::tvOS) {}

    void SetUp() override { bootLive("Den TV", remoteTVType, remoteTVRuntime, "Apple TV"); }
    // The TV's own reading with its focus.
    std::vector<SimulatorAccessibility::Element> elements() {
        try {
            return SimulatorAccessibility::read(*device, true).elements;
        } catch (const SimulatorAccessibility::Failure&) {
            return {};
        }
    }
    std::optional<std::string> valueOf(const std::string& identifier) {
        for (const auto& e : elements())
            if (e.identifier == identifier) return e.value;
        return std::nullopt;
    }
    bool shows(const std::string& label) {
        return testing::waitUntil([&] {
            for (const auto& e : elements())
                if (e.label == label) return true;
            return false;
        }, 10s);
    }
    // Where the element with that label is, as a point of the picture.
    NormalizedPoint pointOf(const std::string& label) {
        const auto size = engine->screenPointSize();
        for (const auto& node : engine->accessibilityTree(true).nodes)
            if (node.label == label && !node.isApplication() && node.frame) {
                const Point centre = node.frame->center();
                return {centre.x / size.width, centre.y / size.height};
            }
        ADD_FAILURE() << "no element " << label;
        return {0, 0};
    }
    void openTestApp() {
        sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
        ASSERT_TRUE(testing::waitUntil([&] { return valueOf("counter").has_value(); }, 10s));
    }
};

TEST_F(SimulatorEngineRemoteOnAVirtualTV, ASwipeMovesTheFocusAndATapOnATileOpensIt) {
    ASSERT_TRUE(focusReaches("Tolvane Test"));
    engine->swipe({{0.7, 0.5}, {0.3, 0.5}}, 0.3, 0);  // the finger goes left: the focus goes right
    ASSERT_TRUE(focusReaches("Settings"));
    engine->tap(pointOf("Tolvane Test"));
    EXPECT_TRUE(testing::waitUntil([&] { return valueOf("counter").has_value(); }, 10s)) << "the app opened";
}

TEST_F(SimulatorEngineRemoteOnAVirtualTV, TapsWalkTheFocusToAControlAndPressIt) {
    openTestApp();
    ASSERT_EQ(valueOf("wifi"), "1");
    engine->tap(pointOf("Wi-Fi"));
    EXPECT_TRUE(testing::waitUntil([&] { return valueOf("wifi") == "0"; }, 10s));
    EXPECT_EQ(focusedLabel(), "Wi-Fi");

    engine->doubleTap(pointOf("Count"));
    EXPECT_TRUE(testing::waitUntil([&] { return valueOf("counter") == "2"; }, 10s)) << *valueOf("counter");

    engine->longPress(pointOf("Show Alert"), 0.3);
    EXPECT_TRUE(shows("Hello"));

    try {
        engine->tap({0.99, 0.99});
        ADD_FAILURE() << "a tap on nothing went through";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Nothing the focus can go to at (1900, 1069) on Den TV: list_elements shows "
                                   "what's on screen.");
    }
}

TEST_F(SimulatorEngineRemoteOnAVirtualTV, MirrorClicksAndDragsGoThroughTheFocusInOrder) {
    openTestApp();
    const auto wifi = pointOf("Wi-Fi");
    engine->touch(TouchPhase::began, wifi, 0);
    engine->touch(TouchPhase::ended, {wifi.x + 0.01, wifi.y + 0.01}, 0);  // a click
    engine->touch(TouchPhase::began, {0.5, 0.8}, 0);
    engine->touch(TouchPhase::ended, {0.5, 0.7}, 0);  // the finger went up: the focus goes down
    EXPECT_TRUE(testing::waitUntil([&] { return valueOf("wifi") == "0"; }, 10s));
    EXPECT_TRUE(focusReaches("Show Alert")) << "the arrow came after the click had moved the focus to Wi-Fi";
    engine->scroll({0.5, 0.5}, {0, 0}, ScrollPhase::began);
    engine->scroll({0.5, 0.5}, {0, 0.12}, ScrollPhase::ended);  // up
    EXPECT_TRUE(focusReaches("Count"));
}

}  // namespace
}  // namespace tolvane
