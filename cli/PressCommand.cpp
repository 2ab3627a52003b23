#include "cli/PressCommand.h"

namespace tolvane {

void Press::declareOptions(CommandArguments& arguments) {
    arguments.argument("button", "home, lock, volume_up, volume_down, mute, siri, select, menu, play_pause or back.",
                       button, choiceValues<Button>());
}

ToolCall Press::toolCall() {
    if (fromRawValue<Button>(button) == Button::back) return {"go back", "go_back", nlohmann::json::object(), 120};
    return {"press " + button, "press_button", {{"button", button}}, 120};
}

void Key::declareOptions(CommandArguments& arguments) {
    arguments.argument("key", "The key: a letter or digit, return, escape, delete, tab, space, up, down, left, right…",
                       key);
    arguments.options(
        "--modifier", "modifier",
        "command (Super on a PC keyboard), shift, option (Alt) or control (Ctrl); repeat it for several.",
        modifiers);
}

ToolCall Key::toolCall() {
    ToolCall call{"press the key", "press_key", {{"key", key}}, 120};
    if (!modifiers.empty()) call.arguments["modifiers"] = modifiers;
    return call;
}

namespace {
const RegisterCommand pressCommandRegistration{
    [] { return commandType<Press>({"press", Press::abstract, "", std::nullopt, {}}); }};
const RegisterCommand keyCommandRegistration{
    [] { return commandType<Key>({"key", Key::abstract, "", std::nullopt, {}}); }};
}  // namespace

}  // namespace tolvane
