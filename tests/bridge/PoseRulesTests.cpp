// The rules of the pose and crown requests and of the pose feed's readings,
// without a device: what "set_pose" and "crown" become, how streamed values
// read, and the hinge stream's input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "CrownAndPose.h"
#include "HexBytes.h"
#include "PlistJson.h"
#include "PoseFeed.h"

namespace tolvane::bridge {
namespace {

using nlohmann::json;

std::string poseRefusal(const json& request) {
    try {
        pose::events(request);
    } catch (const StepFailure& failure) {
        return failure.text();
    }
    return "";
}

TEST(PoseRequests, AHingeAngleBecomesTheSliderControlsSerializedEvent) {
    const auto events = pose::events(json{{"op", "set_pose"}, {"hinge", 90}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], tolvane::testing::hexBytes("D3000000 03000081"
                                                    "05000008 74797065 00000000 05000009 72616E67 65000000"
                                                    "06000008 76616C75 65000000 3F000004 00000000 00805640"
                                                    "07000008 736F7572 63650000 14000089"
                                                    "68696E67 652D736C 69646572 2D636F6E 74726F6C"));
    EXPECT_EQ(events[0].size(), 92u);
    const auto portrait = pose::events(json{{"op", "set_pose"}, {"orientation", "portrait"}});
    ASSERT_EQ(portrait.size(), 1u);
    EXPECT_EQ(portrait[0].size(), 96u);
    // The last value word ends the dictionary: 0x89000000 | 26.
    EXPECT_EQ(std::vector<std::uint8_t>(portrait[0].begin() + 64, portrait[0].begin() + 68),
              tolvane::testing::hexBytes("1A000089"));
}

TEST(PoseRequests, BothMembersGiveTheHingeFirstAndBadOnesAreRefused) {
    const auto both = pose::events(json{{"op", "set_pose"}, {"hinge", 90}, {"orientation", "faceup"}});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], pose::event("hinge-slider-control", "range", 90.0));
    EXPECT_EQ(both[1], pose::event("orientation-picker-control", "enum", std::string_view("faceup")));
    for (const json& accepted :
         {json{{"hinge", 0}}, json{{"hinge", 180}}, json{{"hinge", 12.5}}, json{{"orientation", "pud"}}})
        EXPECT_EQ(poseRefusal(accepted), "") << accepted.dump();

    const std::string hinge = "hinge is an angle from 0 to 180";
    const std::string orientation =
        "orientation is one of portrait, pud, landscape-left, landscape-right, faceup, facedown";
    const std::string neither = "set_pose needs a hinge angle or an orientation";
    const std::pair<json, std::string> refused[] = {
        {json{{"hinge", -0.5}}, hinge},
        {json{{"hinge", 180.5}}, hinge},
        {json{{"hinge", "90"}}, hinge},
        {json{{"hinge", nullptr}}, hinge},
        {json{{"hinge", 200}, {"orientation", "sideways"}}, hinge},
        {json{{"orientation", "Portrait"}}, orientation},
        {json{{"orientation", 1}}, orientation},
        {json{{"hinge", 90}, {"orientation", "up"}}, orientation},
        {json::object(), neither},
        {json{{"wake", true}}, neither},
        {json::array(), neither},
    };
    for (const auto& [request, text] : refused) EXPECT_EQ(poseRefusal(request), text) << request.dump();

    EXPECT_TRUE(pose::wakes(json{{"wake", true}}));
    EXPECT_FALSE(pose::wakes(json{{"wake", 1}}));
    EXPECT_FALSE(pose::wakes(json{{"wake", false}}));
    EXPECT_FALSE(pose::wakes(json::object()));
}

TEST(CrownRequests, KeepAFractionOfAStep) {
    EXPECT_EQ(crown::events(json{{"op", "crown"}, {"delta", 12}}),
              (std::vector<Command>{command::Scroll{0, 0, 0, 1}, command::Scroll{0, 12, 0, 2},
                                    command::Scroll{0, 0, 0, 4}}));
    // A small turn (0.1 of a step, three times) still turns the crown.
    EXPECT_EQ(crown::events(json{{"op", "crown"}, {"delta", 0.3}, {"axis", "z"}}).at(1),
              Command(command::Scroll{0, 0, 0.3, 2}));
}

TEST(PoseReadings, ReadEachStreamsValues) {
    using pose::StreamKind;
    struct Case {
        const char* name;
        json value;
        StreamKind kind;
        std::vector<json> readings;
    };
    const Case cases[] = {
        {"a plain angle, rounded half away from zero",
         json{{"angle", 87.25}},
         StreamKind::hingeAngle,
         {json{{"hinge", 87.3}, {"valid", true}}}},
        {"an angle the device doesn't trust",
         json{{"angle", 87.25}, {"isAngleValid", false}},
         StreamKind::hingeAngle,
         {json{{"hinge", 87.3}, {"valid", false}}}},
        {"a measurement through its converter",
         json{{"angle",
               {{"value", 1.5}, {"unit", {{"converter", {{"coefficient", 57.29578}, {"constant", 1}}}}}}}},
         StreamKind::hingeAngle,
         {json{{"hinge", 86.9}, {"valid", true}}}},
        {"a measurement without a converter",
         json{{"angle", {{"value", 45}}}},
         StreamKind::hingeAngle,
         {json{{"hinge", 45.0}, {"valid", true}}}},
        {"the angle in degrees beside an unreadable angle",
         json{{"angle", "x"}, {"angleInDegrees", -0.05}},
         StreamKind::hingeAngle,
         {json{{"hinge", -0.1}, {"valid", true}}}},
        {"no angle", json{{"angleInDegrees", 10}}, StreamKind::hingeAngle, {}},
        {"motion properties that convert",
         json{{"properties", {{"propertyA", 3}, {"propertyB", 1.9}, {"name", "x"}}}},
         StreamKind::motionState,
         {json{{"orientation", 3}, {"posture", 1}, {"properties", {{"propertyA", 3}, {"propertyB", 1}}}}}},
        {"motion without its two properties",
         json{{"properties", {{"other", true}}}},
         StreamKind::motionState,
         {json{{"orientation", nullptr}, {"posture", nullptr}, {"properties", {{"other", 1}}}}}},
        {"motion without properties", json{{"propertyA", 1}}, StreamKind::motionState, {}},
        {"two StandBy values",
         json::array({json{{"standByVisible", true}, {"lockScreenVisible", false}},
                      json{{"standByVisible", false}}, 7}),
         StreamKind::standBy,
         {json{{"lock_screen", false}, {"standby", true}},
          json{{"lock_screen", nullptr}, {"standby", false}}}},
    };
    for (const Case& each : cases)
        EXPECT_EQ(pose::readings(each.value, each.kind), each.readings) << each.name;

    const json twoValues = json::array({json{{"standByVisible", true}, {"lockScreenVisible", true}},
                                        json{{"standByVisible", false}, {"lockScreenVisible", "no"}}});
    EXPECT_EQ(pose::lockScreenReading(twoValues), (json{{"lock_screen", true}, {"standby", true}}));
    EXPECT_EQ(pose::lockScreenReading(json{{"standByVisible", false}}), std::nullopt);
}

TEST(PoseReadings, IntegersConvertAsTheDeviceMeansThem) {
    const std::pair<json, std::optional<std::int64_t>> cases[] = {
        {true, 1},
        {false, 0},
        {-7, -7},
        {2.9, 2},
        {-2.9, -2},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {18446744073709551615ull, std::nullopt},
        {json::array({5}), 5},
        {json{{"only", json::array({true})}}, 1},
        {json::array({1, 2}), std::nullopt},
        {"3", std::nullopt},
        {nullptr, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(pose::integer(value), expected) << value.dump();
}

TEST(PoseFeedInput, TheHingeStreamAsksForHalfADegreeAndATenthOfASecond) {
    EXPECT_EQ(pose::attoseconds(0.1), (std::pair<std::int64_t, std::uint64_t>{0, 100000000000000000ull}));
    EXPECT_EQ(pose::attoseconds(std::nan("")), (std::pair<std::int64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(pose::attoseconds(-1e-18), (std::pair<std::int64_t, std::uint64_t>{-1, ~0ull}));
    // 20 seconds is past 64 bits of attoseconds.
    EXPECT_EQ(pose::attoseconds(20), (std::pair<std::int64_t, std::uint64_t>{1, 1553255926290448384ull}));
    EXPECT_EQ(pose::attoseconds(1e300),
              (std::pair<std::int64_t, std::uint64_t>{std::numeric_limits<std::int64_t>::max(), ~0ull}));
    EXPECT_EQ(pose::attoseconds(-1e300),
              (std::pair<std::int64_t, std::uint64_t>{std::numeric_limits<std::int64_t>::min(), 0}));

    EXPECT_EQ(bridge::json::fromPlist(PropertyList(pose::hingeConfig())),
              (nlohmann::json{
                  {"changeThreshold",
                   {{"unit", {{"converter", {{"coefficient", 1.0}, {"constant", 0.0}}}, {"symbol", "°"}}},
                    {"value", 0.5}}},
                  {"updateInterval", {0, 100000000000000000ull}}}));

    std::vector<long> waits;
    for (auto delay = std::chrono::seconds(1); waits.size() < 8; delay = pose::nextRetryDelay(delay))
        waits.push_back(static_cast<long>(delay.count()));
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
}

}  // namespace
}  // namespace tolvane::bridge
