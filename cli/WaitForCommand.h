#pragma once
// tolvane-cli wait-for and alert: waiting until a text shows on the screen
// (or goes away), and answering a system alert.
#include <optional>
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct WaitFor : ToolCallCommand {
    std::string text;
    bool gone = false;
    std::optional<double> timeout;  // seconds; the tool's default when absent

    static constexpr const char* abstract =
        "Wait until text is on the screen (--gone: until it isn't). Fails (exit 1) after --timeout.";
    // The tool waits 10 seconds unless told; the call allows a minute more.
    static constexpr double toolDefaultTimeout = 10;
    static constexpr double callAllowance = 60;

    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override;
};

enum class AlertAction { accept, dismiss };
template <>
struct EnumTraits<AlertAction> {
    static constexpr EnumTable<AlertAction, std::string_view, 2> table{
        {{{AlertAction::accept, "accept"}, {AlertAction::dismiss, "dismiss"}}}};
};

struct Alert : ToolCallCommand {
    std::optional<std::string> action;  // an AlertAction's raw value, as the parser checked it
    std::optional<std::string> button;

    static constexpr const char* abstract =
        "Answer a system alert (a permission request…): accept, dismiss, or --button by its text.";

    void declareOptions(CommandArguments& arguments) override;
    // Exactly one of the action and --button. Throws ValidationError.
    void validate() override;
    ToolCall toolCall() override;
};

}  // namespace tolvane
