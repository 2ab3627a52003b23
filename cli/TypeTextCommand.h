#pragma once
// tolvane-cli type: text typed into the focused field, or with --field or
// --ref into a named field that is tapped and emptied first. "-" reads the
// text from standard input, so private text stays off the command line.
#include <optional>
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct TypeText : ToolCallCommand {
    std::string text;
    std::optional<std::string> field;
    std::optional<std::string> ref;
    bool clear = false;
    bool submit = false;

    static constexpr const char* abstract =
        "Type text into the focused field. --field (or --ref) fills a field: taps it, empties it, types.";
    static constexpr const char* discussion = "`-` reads the text from stdin (it then stays out of your shell's history).";

    void declareOptions(CommandArguments& arguments) override;
    // type_text, or fill when a field is named; reads standard input for "-".
    ToolCall toolCall() override;
};

}  // namespace tolvane
