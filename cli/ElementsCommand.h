#pragma once
// tolvane-cli elements: the screen's UI elements as the app lists them, with
// the refs that a later `tap --ref` takes.
#include <optional>
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Elements : ToolCallCommand {
    std::optional<std::string> source;
    bool offscreen = false;
    bool keyboard = false;
    std::optional<long long> max;

    static constexpr const char* abstract =
        "The screen's UI elements from its accessibility tree: type, label, value, identifier, state, frame and ref.";
    static constexpr const char* discussion =
        "tap --ref e12 taps one. Frames are in screen points. Text read off the screen (OCR) when the tree isn't "
        "available: those have no ref (tap --text, or -x -y).";

    void declareOptions(CommandArguments& arguments) override;
    // Each option as given; the app judges the values.
    ToolCall toolCall() override;
};

}  // namespace tolvane
