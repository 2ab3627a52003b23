// The screen requests on the virtual iPhone over a session's link: its
// screenshot, its display information, and turning its interface.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PhoneLink.h"
#include "ScreenRequests.h"

namespace tolvane::bridge {
namespace {

using nlohmann::json;

TEST(ScreenRequests, OrientationNamesAndRotationsShareTheirQuarterTurns) {
    // The angle runs against the index: it is (360 - 90 * index) mod 360, so index 1 is rot270 and
    // index 3 is rot90.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"portrait", "rot0", 0},
        {"landscapeLeft", "rot270", 1},
        {"portraitUpsideDown", "rot180", 2},
        {"landscapeRight", "rot90", 3},
    };
    for (const auto& [name, rotation, index] : cases) {
        EXPECT_EQ(requests::turnIndex(name), index);
        EXPECT_EQ(requests::rotationIndex(rotation), index);
    }
    // Names outside the table give no index, and the match is case-sensitive.
    EXPECT_EQ(requests::turnIndex("faceUp"), std::nullopt);
    EXPECT_EQ(requests::turnIndex("Portrait"), std::nullopt);
    EXPECT_EQ(requests::rotationIndex("rot45"), std::nullopt);
}

TEST(ScreenRequestsEndToEnd, AScreenshotIsThePhonesPngAndTheDisplaysAreListed) {
    testing::PhoneLink link;
    testing::BridgeRecorder replies;
    link.withTunnel([&](session::Tunnel& tunnel) -> quellink::Awaitable<void> {
        // The requests take a shared, constant tunnel, so the one lent to this lambda is copied
        // into a shared pointer first.
        auto shared = std::make_shared<const session::Tunnel>(tunnel);
        // Each request is awaited before the next begins, which is why the reports can be checked
        // by position.
        co_await requests::handleWith(shared, replies.callbacks(), 1, R"({"op":"screenshot"})");
        co_await requests::handleWith(shared, replies.callbacks(), 2, R"({"op":"display_info"})");
    });
    const auto reports = replies.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].ok) << reports[0].text;
    EXPECT_EQ(reports[0].text, R"({"format":"png"})");
    const std::vector<unsigned char> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Also keeps the comparison below within the payload.
    ASSERT_GT(reports[0].payload.size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), reports[0].payload.begin()));
    EXPECT_TRUE(reports[1].ok) << reports[1].text;
    const auto info = json::parse(reports[1].text);
    ASSERT_TRUE(info["displays"].is_array()) << info;
    EXPECT_EQ(info["displays"][0]["currentOrientation"], "rot0");
}

TEST(ScreenRequestsEndToEnd, TheInterfaceTurnsToTheOrientationAsked) {
    testing::PhoneLink link;
    // A successful turn answers with both orientation fields set to the same name. JSON objects
    // compare by key, so the order of the fields doesn't matter.
    const auto state = [](const char* orientation) {
        return json{{"locked", false}, {"nonFlatOrientation", orientation}, {"orientation", orientation}};
    };
    // All seven run on one phone in this order, and each starts from the orientation the previous
    // one left.
    const auto answers = link.requests({
        {{"op", "rotate"}, {"direction", "right"}},
        {{"op", "set_orientation"}, {"orientation", "portrait"}},
        {{"op", "set_orientation"}, {"orientation", "portrait"}},
        {{"op", "set_orientation"}, {"orientation", "portraitUpsideDown"}},
        {{"op", "rotate"}},
        {{"op", "set_orientation"}, {"orientation", "faceUp"}},
        {{"op", "display_info"}},
    });
    ASSERT_EQ(answers.size(), 7u);
    // From portrait, index 0, "right" goes one step down and wraps to 3, landscapeRight.
    EXPECT_EQ(answers[0], std::pair(true, state("landscapeRight")));
    EXPECT_EQ(answers[1], std::pair(true, state("portrait")));
    // The phone is already upright, so the answer says that nothing changed and carries no
    // "locked" field.
    EXPECT_EQ(answers[2], std::pair(true, json{{"changed", false},
                                               {"nonFlatOrientation", "portrait"},
                                               {"orientation", "portrait"}}));
    EXPECT_EQ(answers[3], std::pair(true, state("portraitUpsideDown")));
    // Without a direction the turn goes the other way: from index 2 up to 3. A turn to the right
    // from there would have given landscapeLeft.
    EXPECT_EQ(answers[4], std::pair(true, state("landscapeRight")));
    EXPECT_EQ(answers[5], std::pair(false, json{{"error", "unknown orientation 'faceUp'"}}));
    // The refused request left the interface alone: rot90 is still index 3, landscapeRight.
    EXPECT_EQ(answers[6].second["displays"][0]["currentOrientation"], "rot90");
}

}  // namespace
}  // namespace tolvane::bridge
