#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CrownAndPose.h"
#include "RequestHandlers.h"

namespace tolvane::bridge {
namespace {

using nlohmann::json;

std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const StepFailure& failure) {
        return failure.text();
    }
    return "";
}

TEST(CrownRequests, BecomeThreeScrollStepsOnTheirAxis) {
    EXPECT_TRUE(crown::isRequest(json{{"op", "crown"}}));
    EXPECT_FALSE(crown::isRequest(json{{"op", "Crown"}}));
    EXPECT_EQ(crown::events(json{{"op", "crown"}, {"delta", -10000}}),
              (std::vector<Command>{command::Scroll{0, 0, 0, 1}, command::Scroll{0, -10000, 0, 2},
                                    command::Scroll{0, 0, 0, 4}}));
    EXPECT_EQ(crown::events(json{{"op", "crown"}, {"delta", 40}, {"axis", "x"}}).at(1),
              Command(command::Scroll{40, 0, 0, 2}));
    const char* delta = "crown needs a delta: a non-zero number up to 10000";
    const std::pair<json, std::string> refused[] = {
        {json{{"op", "crown"}, {"delta", 0}}, delta},
        {json{{"op", "crown"}, {"delta", 10000.5}}, delta},
        {json{{"op", "crown"}, {"delta", "5"}}, delta},
        {json{{"op", "crown"}}, delta},
        {json{{"op", "crown"}, {"delta", 5}, {"axis", "w"}}, "axis is x, y or z"},
        {json{{"op", "crown"}, {"delta", 5}, {"axis", "xy"}}, "axis is x, y or z"},
    };
    for (const auto& [request, text] : refused)
        EXPECT_EQ(refusal([&] { crown::events(request); }), text) << request.dump();
}

TEST(LocationRequests, NameAPositionOrClearIt) {
    EXPECT_TRUE(location::isRequest(json{{"op", "set_location"}}));
    EXPECT_TRUE(location::isRequest(json{{"op", "clear_location"}}));
    EXPECT_FALSE(location::isRequest(json{{"op", "set_pose"}}));
    EXPECT_EQ(location::target(json{{"op", "clear_location"}, {"latitude", "ignored"}}), location::Target{});
    EXPECT_EQ(location::target(json{{"op", "set_location"}, {"latitude", -90}, {"longitude", 180}}),
              location::Target{std::pair(-90.0, 180.0)});
    const std::pair<json, std::string> refused[] = {
        {json{{"op", "set_location"}}, "missing 'latitude'"},
        {json{{"op", "set_location"}, {"latitude", 1}}, "missing 'longitude'"},
        {json{{"op", "set_location"}, {"latitude", "1"}, {"longitude", 2}}, "missing 'latitude'"},
        {json{{"op", "set_location"}, {"latitude", 91}, {"longitude", 0}}, "(91, 0) isn't a latitude and longitude"},
        {json{{"op", "set_location"}, {"latitude", 0}, {"longitude", -200.5}},
         "(0, -200.5) isn't a latitude and longitude"},
    };
    for (const auto& [request, text] : refused)
        EXPECT_EQ(refusal([&] { location::target(request); }), text) << request.dump();
}

}  // namespace
}  // namespace tolvane::bridge
