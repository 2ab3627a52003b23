// gesture, hide-keyboard and rotate: the words they take, what they send.
#include "cli/GestureCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

using GestureCommands = testing::ToolCallCommandTest;

TEST_F(GestureCommands, RefuseWordsTheyDontTakeBeforeSendingAnything) {
    const std::string gestures =
        "it takes 'go_home', 'app_switcher', 'control_center', 'notification_center', 'spotlight' or 'shake'.";
    const std::string orientations =
        "it takes 'portrait', 'landscape_left', 'landscape_right' or 'portrait_upside_down'.";
    expectUsageErrors({
        {{"gesture"}, "Missing expected argument '<gesture>'."},
        {{"gesture", "goHome"}, "The value 'goHome' is invalid for '<gesture>': " + gestures},
        {{"gesture", "dock"}, "The value 'dock' is invalid for '<gesture>': " + gestures},
        {{"rotate", "landscape"}, "The value 'landscape' is invalid for '<orientation>': " + orientations},
        {{"rotate"}, "Missing expected argument '<orientation>'."},
        {{"hide-keyboard", "now"}, "Unexpected argument 'now'."},
    });
}

TEST_F(GestureCommands, SendTheirWordsUnchanged) {
    answerWith(toolResult("Done."));
    const struct {
        std::vector<std::string> line;
        std::string purpose;
        std::string tool;
        json arguments;
    } cases[] = {
        {{"gesture", "shake"}, "make the gesture", "system_gesture", {{"gesture", "shake"}}},
        {{"gesture", "notification_center"}, "make the gesture", "system_gesture", {{"gesture", "notification_center"}}},
        {{"hide-keyboard"}, "hide the keyboard", "hide_keyboard", json::object()},
        {{"hide-keyboard", "--device", ""}, "hide the keyboard", "hide_keyboard", json::object()},
        {{"rotate", "landscape_right", "-d", "iPad Pro"}, "turn the device", "rotate",
         {{"orientation", "landscape_right"}, {"device", "iPad Pro"}}},
        {{"rotate", "portrait_upside_down"}, "turn the device", "rotate", {{"orientation", "portrait_upside_down"}}},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.line);
        EXPECT_EQ(run.status, 0) << c.arguments.dump() << run.err;
        EXPECT_EQ(run.out, "Done.\n");
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, c.tool);
        EXPECT_EQ(received.back().arguments, c.arguments);
        const auto planned = plannedCall(c.line);
        EXPECT_EQ(planned.purpose, c.purpose);
        EXPECT_EQ(planned.timeout, 120);
    }
    auto turned = toolResult("Turned iPad Pro to landscape right.");
    turned.device = CLIToolResult::Device{"iPad Pro", "I-9"};
    answerWith(turned);
    EXPECT_EQ(json::parse(cli({"rotate", "landscape_right", "--json"}).out),
              (json{{"message", "Turned iPad Pro to landscape right."}, {"device", {{"name", "iPad Pro"}, {"udid", "I-9"}}}}));
}

}  // namespace
}  // namespace tolvane
