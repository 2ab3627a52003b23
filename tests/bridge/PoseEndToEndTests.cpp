// "set_pose", "crown", "lock_screen" and the pose feed through a live
// session against the virtual iPhone: a plain phone, the foldable (a hinge
// and an orientation picker) and a watch (a Digital Crown), each judged by
// what the device itself says it was told.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LiveSessionRequests.h"
#include "PhoneLink.h"
#include "VirtualIPhone.h"

namespace tolvane::bridge {
namespace {

using nlohmann::json;
using tolvane::testing::VirtualIPhone;

json poseOf(const VirtualIPhone& phone) {
    const std::string answer = phone.control("pose");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return json::parse(answer.substr(3), nullptr, false);
}

// The pose events (kind 8) a session has sent so far, parsed.
std::vector<json> poseEvents(HarnessRecorder* recorder) {
    std::vector<json> events;
    HarnessReport report{};
    for (int i = 0; harness_report(recorder, i, &report); ++i)
        if (report.is_reply == 0 && report.kind == TB_EVENT_POSE)
            events.push_back(json::parse(report.text, nullptr, false));
    return events;
}

bool hasEvent(HarnessRecorder* recorder, const json& wanted) {
    for (const json& event : poseEvents(recorder))
        if (event == wanted) return true;
    return false;
}

TEST(PoseEndToEnd, RequestsTheSessionRefusesAndTheLockScreenReading) {
    VirtualIPhone phone;
    const auto answers = testing::askLiveSession(
        phone,
        {R"({"op":"set_pose","wake":true})", R"({"op":"set_pose","hinge":200})",
         R"({"op":"set_pose","orientation":"Portrait"})", R"({"op":"crown","delta":0})",
         R"({"op":"crown","delta":5,"axis":"w"})", R"({"op":"lock_screen"})", R"({"op":"lock_screen"})"},
        [&](std::size_t index) {
            if (index == 6) {
                EXPECT_EQ(phone.control("lock"), "ok");
            }
        });
    ASSERT_TRUE(answers.live) << answers.shown;
    ASSERT_EQ(answers.replies.size(), 7u);
    const std::vector<std::string> expected{
        R"(0 {"error":"set_pose needs a hinge angle or an orientation"})",
        R"(0 {"error":"hinge is an angle from 0 to 180"})",
        R"(0 {"error":"orientation is one of portrait, pud, landscape-left, landscape-right, faceup, facedown"})",
        R"(0 {"error":"crown needs a delta: a non-zero number up to 10000"})",
        R"(0 {"error":"axis is x, y or z"})",
        R"(1 {"lock_screen":false,"standby":false})",
        R"(1 {"lock_screen":true,"standby":false})",
    };
    EXPECT_EQ(answers.replies, expected);
    // The wake report went out before the refusal.
    EXPECT_NE(answers.shown.find("pose: sent the virtualization service its empty report"), std::string::npos)
        << answers.shown;
    // A phone without a hinge has no pose feed.
    EXPECT_EQ(answers.shown.find("pose: the device has a hinge"), std::string::npos) << answers.shown;
}

TEST(PoseEndToEnd, TheFoldablesHingeAndOrientationMoveAndItsFeedReportsThem) {
    VirtualIPhone::Options options;
    options.model = "iPhone19,4";
    VirtualIPhone phone(options);
    const json moved{{"hinge", 90.0}, {"valid", true}};
    const json turned{
        {"orientation", 5}, {"posture", 2}, {"properties", {{"propertyA", 5}, {"propertyB", 2}}}};
    const auto answers = testing::askLiveSession(
        phone, {R"({"op":"set_pose","hinge":90,"orientation":"faceup","wake":true})"}, {},
        [&](HarnessRecorder* recorder) { return hasEvent(recorder, moved) && hasEvent(recorder, turned); });
    ASSERT_TRUE(answers.live) << answers.shown;
    EXPECT_EQ(answers.replies, std::vector<std::string>{"1 {}"}) << answers.shown;
    const json device = poseOf(phone);
    EXPECT_EQ(device["hinge"], 90.0) << device.dump();
    EXPECT_EQ(device["orientation"], "faceup") << device.dump();
    EXPECT_NE(answers.shown.find("8 0 {\"hinge\":90.0,\"valid\":true}"), std::string::npos) << answers.shown;
    EXPECT_NE(answers.shown.find("8 0 " + turned.dump()), std::string::npos) << answers.shown;
    EXPECT_NE(
        answers.shown.find(
            "pose: the device has a hinge ({\"deviceMotionState\":true,\"hingeAngle\":true}): following it"),
        std::string::npos)
        << answers.shown;
    // The StandBy stream is followed too.
    EXPECT_NE(answers.shown.find("8 0 {\"lock_screen\":false,\"standby\":false}"), std::string::npos)
        << answers.shown;
}

// The device ends its streams twice; each time the follower says why and
// opens it again at once, a reading in between having reset its wait.
TEST(PoseEndToEnd, AFollowerWhoseStreamEndsFollowsItAgain) {
    VirtualIPhone::Options options;
    options.model = "iPhone19,4";
    VirtualIPhone phone(options);
    const json open{{"hinge", 180.0}, {"valid", true}};
    const std::string stopped = "pose: the hinge angle stream stopped (the stream ended); again in 1 s";
    std::size_t ended = 0;
    const auto answers = testing::askLiveSession(phone, {}, {}, [&](HarnessRecorder* recorder) {
        std::size_t readings = 0;
        for (const json& event : poseEvents(recorder)) readings += event == open;
        const std::string shown = testing::reportsText(recorder);
        std::size_t stops = 0;
        for (auto at = shown.find(stopped); at != std::string::npos; at = shown.find(stopped, at + 1))
            ++stops;
        // A stream is ended only once it has given a reading since the last end.
        if (ended < 2 && readings > ended && stops == ended) {
            EXPECT_EQ(phone.control("motion-streams-end"), "ok");
            ++ended;
        }
        return ended == 2 && stops == 2 && readings >= 3;
    });
    ASSERT_TRUE(answers.live) << answers.shown;
    EXPECT_EQ(ended, 2u) << answers.shown;
    EXPECT_EQ(answers.shown.find("again in 2 s"), std::string::npos) << answers.shown;
    std::size_t readings = 0;
    for (auto at = answers.shown.find("8 0 " + open.dump()); at != std::string::npos;
         at = answers.shown.find("8 0 " + open.dump(), at + 1))
        ++readings;
    EXPECT_GE(readings, 3u) << answers.shown;
}

TEST(PoseEndToEnd, TheWatchsCrownTurnsByEachDelta) {
    VirtualIPhone::Options options;
    options.model = "Watch7,2";
    VirtualIPhone phone(options);
    const auto answers =
        testing::askLiveSession(phone, {R"({"op":"crown","delta":12})", R"({"op":"crown","delta":2.5})",
                                        R"({"op":"crown","delta":-3,"axis":"x"})"});
    ASSERT_TRUE(answers.live) << answers.shown;
    EXPECT_EQ(answers.replies, (std::vector<std::string>{"1 {}", "1 {}", "1 {}"})) << answers.shown;
    const json crown = poseOf(phone)["crown"];
    EXPECT_EQ(crown, (json{{"turns", 3}, {"x", -3.0}, {"y", 14.5}, {"z", 0.0}})) << crown.dump();
}

}  // namespace
}  // namespace tolvane::bridge
