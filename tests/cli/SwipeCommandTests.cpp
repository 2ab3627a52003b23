// scroll and swipe: points read from text, the keys each sends and the
// command lines refused before anything is sent.
#include "cli/SwipeCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

TEST(SwipePoints, ReadTwoNumbersBetweenCommas) {
    using Point = std::optional<std::pair<double, double>>;
    const struct {
        std::string text;
        Point point;
    } cases[] = {
        {"200,700", std::pair{200.0, 700.0}},
        {"-5,400", std::pair{-5.0, 400.0}},
        {" 12.5 ,\t+3", std::pair{12.5, 3.0}},
        {"1e3,\u00a02\u2003", std::pair{1000.0, 2.0}},
        {"200,,700", std::pair{200.0, 700.0}},
        {",200,700,", std::pair{200.0, 700.0}},
        {"9999,-9999", std::pair{9999.0, -9999.0}},
        {"200", std::nullopt},
        {"200,", std::nullopt},
        {"1,2,3", std::nullopt},
        {"a,2", std::nullopt},
        {"200;700", std::nullopt},
        {"2 00,700", std::nullopt},
        {"200,700\n", std::nullopt},
        {"", std::nullopt},
        {",", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePoint(c.text), c.point) << c.text;
}

using SwipeCommands = testing::ToolCallCommandTest;

TEST_F(SwipeCommands, RefuseWhatTheyDontTakeBeforeSendingAnything) {
    const std::string points = Swipe::pointsMessage;
    expectUsageErrors({
        {{"swipe", "--from", "200", "--to", "200,200"}, points},
        {{"swipe", "--from", "200,700", "--to", "x,y"}, points},
        {{"swipe", "--to", "200,200"}, "Missing expected argument '--from <from>'."},
        {{"swipe", "--from", "-5,400"}, "Missing expected argument '--to <to>'."},
        {{"swipe", "--from", "1,2", "--to", "3,4", "--duration-ms", "fast"},
         "The value 'fast' is invalid for '--duration-ms <duration-ms>'."},
        {{"scroll"}, "Missing expected argument '<direction>'."},
        {{"scroll", "Up"}, "The value 'Up' is invalid for '<direction>': it takes 'up', 'down', 'left' or 'right'."},
        {{"scroll", "down", "--distance", "far"}, "The value 'far' is invalid for '--distance <distance>'."},
    });
}

TEST_F(SwipeCommands, SendTheirKeysOnlyWhenGiven) {
    answerWith(toolResult("Moved."));
    const struct {
        std::vector<std::string> line;
        std::string tool;
        json arguments;
    } cases[] = {
        {{"scroll", "down"}, "scroll", {{"direction", "down"}}},
        {{"scroll", "left", "-d", "iPad"}, "scroll", {{"direction", "left"}, {"device", "iPad"}}},
        {{"scroll", "up", "--distance", "300", "-x", "-20"}, "scroll", {{"direction", "up"}, {"distance", 300}, {"x", -20}}},
        {{"scroll", "right", "-y", "500"}, "scroll", {{"direction", "right"}, {"y", 500}}},
        {{"scroll", "down", "--distance=-40"}, "scroll", {{"direction", "down"}, {"distance", -40}}},
        {{"swipe", "--from", "200,700", "--to", "200,200"}, "swipe",
         {{"from_x", 200}, {"from_y", 700}, {"to_x", 200}, {"to_y", 200}}},
        {{"swipe", "--from", "-5,400", "--to", "300,400", "--duration-ms", "250", "--no-momentum"}, "swipe",
         {{"from_x", -5}, {"from_y", 400}, {"to_x", 300}, {"to_y", 400}, {"duration_ms", 250}, {"momentum", false}}},
        {{"swipe", "--to", " 1 , 2 ", "--from", "3,4", "--duration-ms", "0"}, "swipe",
         {{"from_x", 3}, {"from_y", 4}, {"to_x", 1}, {"to_y", 2}, {"duration_ms", 0}}},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.line);
        EXPECT_EQ(run.status, 0) << c.arguments.dump() << run.err;
        EXPECT_EQ(run.out, "Moved.\n");
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, c.tool);
        EXPECT_EQ(received.back().arguments, c.arguments);
        const auto planned = plannedCall(c.line);
        EXPECT_EQ(planned.purpose, c.tool);
        EXPECT_EQ(planned.timeout, 120);
    }
    EXPECT_EQ(json::parse(cli({"scroll", "up", "--json"}).out), (json{{"message", "Moved."}}));
}

TEST_F(SwipeCommands, SwipeUsageNamesItsRequiredPoints) {
    const auto help = cli({"swipe", "--help"}).out;
    EXPECT_NE(help.find("--from <from> --to <to>"), std::string::npos) << help;
    EXPECT_NE(help.find("[--duration-ms <duration-ms>]"), std::string::npos) << help;
}

}  // namespace
}  // namespace tolvane
