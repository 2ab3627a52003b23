#pragma once
// tolvane-cli gesture, hide-keyboard and rotate: a system gesture, the
// on-screen keyboard dismissed, the device turned.
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

enum class Gesture { goHome, appSwitcher, controlCenter, notificationCenter, spotlight, shake };
template <>
struct EnumTraits<Gesture> {
    static constexpr EnumTable<Gesture, std::string_view, 6> table{{{
        {Gesture::goHome, "go_home"},
        {Gesture::appSwitcher, "app_switcher"},
        {Gesture::controlCenter, "control_center"},
        {Gesture::notificationCenter, "notification_center"},
        {Gesture::spotlight, "spotlight"},
        {Gesture::shake, "shake"},
    }}};
};

enum class Orientation { portrait, landscapeLeft, landscapeRight, portraitUpsideDown };
template <>
struct EnumTraits<Orientation> {
    static constexpr EnumTable<Orientation, std::string_view, 4> table{{{
        {Orientation::portrait, "portrait"},
        {Orientation::landscapeLeft, "landscape_left"},
        {Orientation::landscapeRight, "landscape_right"},
        {Orientation::portraitUpsideDown, "portrait_upside_down"},
    }}};
};

struct SystemGestureCommand : ToolCallCommand {
    std::string gesture;  // a Gesture's raw value, as the parser checked it

    static constexpr const char* abstract =
        "A system gesture: go_home, app_switcher, control_center, notification_center, spotlight or shake.";
    static constexpr const char* discussion =
        "shake: the app in front gets a shake. An iPhone or iPad shakes through AssistiveTouch (switched on for it "
        "and back), a simulator as Simulator's Device › Shake, an Android emulator by its accelerometer.";

    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override { return {"make the gesture", "system_gesture", {{"gesture", gesture}}, 120}; }
};

struct HideKeyboard : ToolCallCommand {
    static constexpr const char* abstract = "Hide the on-screen keyboard.";
    ToolCall toolCall() override { return {"hide the keyboard", "hide_keyboard", nlohmann::json::object(), 120}; }
};

struct Rotate : ToolCallCommand {
    std::string orientation;  // an Orientation's raw value, as the parser checked it

    static constexpr const char* abstract =
        "Turn the device: portrait, landscape_left, landscape_right or portrait_upside_down.";

    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override { return {"turn the device", "rotate", {{"orientation", orientation}}, 120}; }
};

}  // namespace tolvane
