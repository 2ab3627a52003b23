/*
 * Checks the fixed tables behind rotating a device and sending it gestures or button presses.
 * Orientations are converted to quarter turns, to two different text forms and to JSON, and are
 * then stepped through a list of allowed ones. Gestures are turned into two-point paths in screen
 * fractions, with a duration and a hold time. Buttons are checked for their JSON names, a title,
 * their count and which one comes last.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/DeviceOrientation.h"
#include "engine/HardwareButton.h"
#include "engine/SystemGesture.h"

using namespace tolvane;
using O = DeviceOrientation;

// Turns count modulo four, for negative numbers too: -7 plus 8 is 1, which is landscapeRight, and
// 6 minus 4 is 2, which is upside down.
TEST(DeviceOrientation, QuarterTurnsRoundTripAndWrapBothWays) {
    for (auto o : allCases<O>()) EXPECT_EQ(orientationFromQuarterTurns(quarterTurns(o)), o);
    EXPECT_EQ(orientationFromQuarterTurns(-1), O::landscapeLeft);
    EXPECT_EQ(orientationFromQuarterTurns(-2), O::portraitUpsideDown);
    EXPECT_EQ(orientationFromQuarterTurns(-7), O::landscapeRight);
    EXPECT_EQ(orientationFromQuarterTurns(6), O::portraitUpsideDown);
    EXPECT_EQ(quarterTurns(O::landscapeLeft), 3);
    EXPECT_EQ(quarterTurns(O::landscapeRight), 1);
}

// Stored values use snake case and wire names use camel case. Each parser refuses the other's
// spelling, so mixing them up gives no value instead of a wrong one.
TEST(DeviceOrientation, RawValuesAndWireNamesAreNotInterchangeable) {
    EXPECT_EQ(fromRawValue<O>(std::string_view("landscape_left")), O::landscapeLeft);
    EXPECT_EQ(fromRawValue<O>(std::string_view("landscapeLeft")), std::nullopt);
    EXPECT_EQ(orientationFromWireName("landscapeLeft"), O::landscapeLeft);
    EXPECT_EQ(orientationFromWireName("landscape_left"), std::nullopt);
    EXPECT_EQ(orientationFromWireName("Portrait"), std::nullopt);
    EXPECT_EQ(wireName(O::portraitUpsideDown), "portraitUpsideDown");
    // The order of this list is fixed and is not the quarter-turn order, which would be 0, 3, 1, 2
    // here. An index into it must not be used as a number of turns.
    EXPECT_EQ(allCases<O>(), (std::vector<O>{O::portrait, O::landscapeLeft, O::landscapeRight, O::portraitUpsideDown}));

    EXPECT_EQ(nlohmann::json(O::portraitUpsideDown), "portrait_upside_down");
    EXPECT_EQ(nlohmann::json("landscape_right").get<O>(), O::landscapeRight);
    // JSON conversion throws on an unknown text or a number, where fromRawValue returns nullopt.
    EXPECT_ANY_THROW(nlohmann::json("landscapeRight").get<O>());
    EXPECT_ANY_THROW(nlohmann::json(1).get<O>());
}

// The search takes a step before it first looks, and goes on until it meets an allowed
// orientation, for at most one full round. From -1 with step -1 it passes 2, which is not allowed,
// and stops at 1, landscapeRight. The order of the allowed list does not matter.
TEST(DeviceOrientation, NextWalksTheAllowedOrientations) {
    struct Case {
        std::int64_t from, step;
        std::vector<O> among;
        O expected;
    };
    const Case cases[] = {
        {0, 1, {O::portrait, O::portraitUpsideDown}, O::portraitUpsideDown},
        {0, 1, {}, O::landscapeRight},  // nothing allowed: one step on anyway
        {0, 1, {O::portrait}, O::portrait},  // four steps come back home
        {0, -1, {O::landscapeRight, O::landscapeLeft}, O::landscapeLeft},
        {0, -1, {}, O::landscapeLeft},
        {1, 1, {O::landscapeLeft, O::portrait}, O::landscapeLeft},
        {-1, -1, {O::landscapeRight}, O::landscapeRight},
        {7, 1, {O::portrait, O::landscapeRight}, O::portrait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " step " << c.step);
        EXPECT_EQ(nextOrientation(c.from, c.step, c.among), c.expected);
    }
}

TEST(SystemGesture, PathsOnPhoneAndTablet) {
    auto phone = path(SystemGesture::notificationCenter, false);
    auto tablet = path(SystemGesture::notificationCenter, true);
    EXPECT_EQ(phone.points, (std::vector<NormalizedPoint>{{0.3, 0.001}, {0.3, 0.6}}));
    EXPECT_EQ(tablet.points, (std::vector<NormalizedPoint>{{0.25, 0.001}, {0.25, 0.6}}));
    EXPECT_EQ(phone.duration, 0.3);

    auto appSwitcher = path(SystemGesture::appSwitcher, false);
    EXPECT_EQ(appSwitcher.points, (std::vector<NormalizedPoint>{{0.5, 0.999}, {0.5, 0.6}}));
    EXPECT_EQ(appSwitcher.duration, 0.45);
    EXPECT_EQ(appSwitcher.holdAtEnd, 0.7);
    auto home = path(SystemGesture::goHome, false);
    EXPECT_EQ(home.points, (std::vector<NormalizedPoint>{{0.5, 0.999}, {0.5, 0.55}}));
    EXPECT_EQ(home.duration, 0.25);
    EXPECT_EQ(path(SystemGesture::controlCenter, false).points,
              (std::vector<NormalizedPoint>{{0.97, 0.001}, {0.9, 0.5}}));

    for (auto g : allCases<SystemGesture>()) {
        SCOPED_TRACE(std::string(rawValue(g)));
        auto p = path(g, false), t = path(g, true);
        ASSERT_EQ(p.points.size(), 2u);
        // Only the app switcher rests at its end point. The other gestures must lift at once.
        EXPECT_EQ(p.holdAtEnd, g == SystemGesture::appSwitcher ? 0.7 : 0.0);
        // The notification center is the one gesture whose path depends on the screen kind,
        // starting at x 0.25 on a tablet and 0.3 on a phone.
        if (g != SystemGesture::notificationCenter) {
            EXPECT_EQ(p.points, t.points);
            EXPECT_EQ(p.duration, t.duration);
        }
    }
}

TEST(SystemGesture, RawValuesTitlesAndJson) {
    EXPECT_EQ(fromRawValue<SystemGesture>(std::string_view("go_home")), SystemGesture::goHome);
    EXPECT_EQ(fromRawValue<SystemGesture>(std::string_view("goHome")), std::nullopt);
    EXPECT_EQ(title(SystemGesture::spotlight), "Spotlight Search");
    EXPECT_EQ(title(SystemGesture::goHome), "Go Home (swipe up)");
    EXPECT_EQ(nlohmann::json(SystemGesture::dock), "dock");
    EXPECT_EQ(nlohmann::json("app_switcher").get<SystemGesture>(), SystemGesture::appSwitcher);

    EXPECT_EQ(nlohmann::json(HardwareButton::playPause), "play_pause");
    EXPECT_EQ(nlohmann::json("volume_up").get<HardwareButton>(), HardwareButton::volumeUp);
    EXPECT_ANY_THROW(nlohmann::json("volumeUp").get<HardwareButton>());
    EXPECT_EQ(title(HardwareButton::playPause), "Play/Pause");
    // The count and the last element are pinned, so adding or reordering buttons calls for a
    // change here.
    EXPECT_EQ(allCases<HardwareButton>().size(), 9u);
    EXPECT_EQ(allCases<HardwareButton>().back(), HardwareButton::playPause);
}
