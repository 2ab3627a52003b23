#pragma once
// tolvane-cli clipboard: get (the default) prints the clipboard's text
// itself; set replaces it, "-" reading the text from standard input.
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Clipboard {
    static constexpr const char* abstract = "Read or replace the text on the device's clipboard.";

    struct Get : ToolCallCommand {
        static constexpr const char* abstract = "Print the clipboard's text.";
        ToolCall toolCall() override;
        std::string text(const CLIToolResult& result) const override;
    };

    struct Set : ToolCallCommand {
        std::string text;

        static constexpr const char* abstract =
            "Put text on the device's clipboard (this computer's stays as it was). `-` reads it from stdin.";
        void declareOptions(CommandArguments& arguments) override;
        // Reads standard input for "-" before the app is contacted.
        ToolCall toolCall() override;
    };
};

// The data's "text" when it is a string, exactly; else the tool's text.
std::string clipboardText(const CLIToolResult& result);

}  // namespace tolvane
