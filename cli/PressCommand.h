#pragma once
// tolvane-cli press and key: one hardware button (or a step back), or one
// keyboard key with modifiers held.
#include <string>
#include <vector>

#include "cli/ToolCallCommand.h"

namespace tolvane {

enum class Button { home, lock, volumeUp, volumeDown, mute, siri, back, select, menu, playPause };
template <>
struct EnumTraits<Button> {
    static constexpr EnumTable<Button, std::string_view, 10> table{{{
        {Button::home, "home"},
        {Button::lock, "lock"},
        {Button::volumeUp, "volume_up"},
        {Button::volumeDown, "volume_down"},
        {Button::mute, "mute"},
        {Button::siri, "siri"},
        {Button::back, "back"},
        {Button::select, "select"},
        {Button::menu, "menu"},
        {Button::playPause, "play_pause"},
    }}};
};

struct Press : ToolCallCommand {
    std::string button;  // a Button's raw value, as the parser checked it

    static constexpr const char* abstract =
        "Press a hardware button: home, lock, volume_up, volume_down, mute, siri; an Apple TV remote's select, menu, "
        "play_pause; or back (Android's Back, iOS's back button, Apple TV's Menu).";

    void declareOptions(CommandArguments& arguments) override;
    // go_back for back, which means something else on each kind of device;
    // press_button for the others.
    ToolCall toolCall() override;
};

struct Key : ToolCallCommand {
    std::string key;
    std::vector<std::string> modifiers;

    static constexpr const char* abstract =
        "Press a keyboard key, with modifiers: e.g. key return, key a --modifier command.";

    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override;
};

}  // namespace tolvane
