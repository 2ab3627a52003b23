// press and key: the button words taken, back sent to its own tool, and
// the key with its modifiers in order.
#include "cli/PressCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

using PressCommands = testing::ToolCallCommandTest;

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
    answerWith(toolResult("Pressed."));
    const struct {
        std::vector<std::string> line;
        std::string purpose;
        std::string tool;
        json arguments;
    } cases[] = {
        {{"press", "back"}, "go back", "go_back", json::object()},
        {{"press", "back", "-d", "Pixel"}, "go back", "go_back", {{"device", "Pixel"}}},
        {{"press", "volume_up"}, "press volume_up", "press_button", {{"button", "volume_up"}}},
        {{"press", "home"}, "press home", "press_button", {{"button", "home"}}},
        {{"press", "play_pause", "--device", "Apple TV"}, "press play_pause", "press_button",
         {{"button", "play_pause"}, {"device", "Apple TV"}}},
        {{"key", "return"}, "press the key", "press_key", {{"key", "return"}}},
        {{"key", "a", "--modifier", "command", "--modifier", "shift"}, "press the key", "press_key",
         {{"key", "a"}, {"modifiers", {"command", "shift"}}}},
        {{"key", "F13", "--modifier", "hyper", "--modifier", "hyper"}, "press the key", "press_key",
         {{"key", "F13"}, {"modifiers", {"hyper", "hyper"}}}},
        {{"key", "-"}, "press the key", "press_key", {{"key", "-"}}},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.line);
        EXPECT_EQ(run.status, 0) << c.arguments.dump() << run.err;
        EXPECT_EQ(run.out, "Pressed.\n");
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, c.tool);
        EXPECT_EQ(received.back().arguments, c.arguments);
        const auto planned = plannedCall(c.line);
        EXPECT_EQ(planned.purpose, c.purpose);
        EXPECT_EQ(planned.timeout, 120);
    }
    for (const auto& button : choiceValues<Button>())
        EXPECT_EQ(plannedCall({"press", button}).tool, button == "back" ? "go_back" : "press_button") << button;
}

TEST_F(PressCommands, AButtonTheDeviceLacksIsTheToolsFailure) {
    answerWith(toolResult("Error: An iPhone simulator has no Siri button to press.", true));
    const auto run = cli({"press", "siri", "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json::parse(run.out), jsonError("failed", "An iPhone simulator has no Siri button to press."));
}

}  // namespace
}  // namespace tolvane
