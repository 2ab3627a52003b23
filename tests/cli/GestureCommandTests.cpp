// gesture, hide-keyboard and rotate: the words they take, what they send.
#include "cli/GestureCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

using nlohmann::json;

using GestureCommands = testing::ToolCallTableTest;

TEST_F(GestureCommands, RefuseWordsTheyDontTakeBeforeSendingAnything) {
    const std::string gestures =
        "it takes 'go_home', 'app_switcher', 'control_center', 'notification_center', 'spotlight' or "
        "'shake'.";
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
    expectCalls(
        {
            {{"gesture", "shake"}, "system_gesture", {{"gesture", "shake"}}, "make the gesture"},
            {{"gesture", "notification_center"},
             "system_gesture",
             {{"gesture", "notification_center"}},
             "make the gesture"},
            {{"hide-keyboard"}, "hide_keyboard", json::object(), "hide the keyboard"},
            {{"hide-keyboard", "--device", ""}, "hide_keyboard", json::object(), "hide the keyboard"},
            {{"rotate", "landscape_right", "-d", "iPad Pro"},
             "rotate",
             {{"orientation", "landscape_right"}, {"device", "iPad Pro"}},
             "turn the device"},
            {{"rotate", "portrait_upside_down"},
             "rotate",
             {{"orientation", "portrait_upside_down"}},
             "turn the device"},
        },
        toolResult("Done."), "Done.\n");
    auto turned = toolResult("Turned iPad Pro to landscape right.");
    turned.device = CLIToolResult::Device{"iPad Pro", "I-9"};
    answerWith(turned);
    EXPECT_EQ(json::parse(cli({"rotate", "landscape_right", "--json"}).out),
              (json{{"message", "Turned iPad Pro to landscape right."},
                    {"device", {{"name", "iPad Pro"}, {"udid", "I-9"}}}}));
}

}  // namespace
}  // namespace tolvane
