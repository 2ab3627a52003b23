#pragma once
// tolvane-cli tap: one touch of the screen at an element by its ref (from
// `elements`), by its text, or at a point in screen points; a double tap or
// a long press with --double or --long.
#include <optional>
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Tap : ToolCallCommand {
    std::optional<std::string> ref;
    std::optional<std::string> text;
    std::optional<double> x;
    std::optional<double> y;
    bool doubleTap = false;  // --double
    bool longPress = false;  // --long
    std::optional<double> duration;

    static constexpr const char* abstract =
        "Tap an element by its ref (from `elements`), by its text, or at a point in screen points.";
    static constexpr const char* discussion = "--double double-taps, --long long-presses (--duration seconds).";

    void declareOptions(CommandArguments& arguments) override;
    // Exactly one target; both coordinates; not --double with --long; no
    // --double or --long with --text. Throws ValidationError.
    void validate() override;
    // tap_text for a text, else double_tap, long_press or tap.
    ToolCall toolCall() override;
};

}  // namespace tolvane
