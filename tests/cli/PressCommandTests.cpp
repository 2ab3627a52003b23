// press and key: the button words taken, back sent to its own tool, and
// the key with its modifiers in order.
#include "cli/PressCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

using nlohmann::json;

using PressCommands = testing::ToolCallTableTest;

TEST_F(PressCommands, RefuseButtonsAndKeysTheyDontTakeBeforeSendingAnything) {
    const std::string buttons =
        "it takes 'home', 'lock', 'volume_up', 'volume_down', 'mute', 'siri', 'back', 'select', 'menu' or "
        "'play_pause'.";
    expectUsageErrors({
        {{"press", "volumeUp"}, "The value 'volumeUp' is invalid for '<button>': " + buttons},
        {{"press", "Home"}, "The value 'Home' is invalid for '<button>': " + buttons},
        {{"press"}, "Missing expected argument '<button>'."},
        {{"key"}, "Missing expected argument '<key>'."},
        {{"key", "a", "--modifier"}, "Missing value for '--modifier <modifier>'."},
        {{"key", "a", "--modifier", "--shift"}, "Missing value for '--modifier <modifier>'."},
    });
}

TEST_F(PressCommands, SendEachButtonOrKeyToItsTool) {
    expectCalls(
        {
            {{"press", "back"}, "go_back", json::object(), "go back"},
            {{"press", "back", "-d", "Pixel"}, "go_back", {{"device", "Pixel"}}, "go back"},
            {{"press", "volume_up"}, "press_button", {{"button", "volume_up"}}, "press volume_up"},
            {{"press", "home"}, "press_button", {{"button", "home"}}, "press home"},
            {{"press", "play_pause", "--device", "Apple TV"},
             "press_button",
             {{"button", "play_pause"}, {"device", "Apple TV"}},
             "press play_pause"},
            {{"key", "return"}, "press_key", {{"key", "return"}}, "press the key"},
            {{"key", "a", "--modifier", "command", "--modifier", "shift"},
             "press_key",
             {{"key", "a"}, {"modifiers", {"command", "shift"}}},
             "press the key"},
            {{"key", "F13", "--modifier", "hyper", "--modifier", "hyper"},
             "press_key",
             {{"key", "F13"}, {"modifiers", {"hyper", "hyper"}}},
             "press the key"},
            {{"key", "-"}, "press_key", {{"key", "-"}}, "press the key"},
        },
        toolResult("Pressed."), "Pressed.\n");
    for (const auto& button : choiceValues<Button>())
        EXPECT_EQ(plannedCall({"press", button}).tool, button == "back" ? "go_back" : "press_button")
            << button;
}

TEST_F(PressCommands, AButtonTheDeviceLacksIsTheToolsFailure) {
    answerWith(toolResult("Error: An iPhone simulator has no Siri button to press.", true));
    const auto run = cli({"press", "siri", "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json::parse(run.out), jsonError("failed", "An iPhone simulator has no Siri button to press."));
}

}  // namespace
}  // namespace tolvane
