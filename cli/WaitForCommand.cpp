#include "cli/WaitForCommand.h"

#include "cli/CLIFailure.h"

namespace tolvane {

void WaitFor::declareOptions(CommandArguments& arguments) {
    arguments.argument("text", "An element's label, value or identifier, else text on the screen.", text);
    arguments.flag("--gone", "Wait until it's gone (a spinner, \"Loading…\").", gone);
    arguments.option("--timeout", "timeout", "Seconds, at most 60 (default 10).", timeout);
}

ToolCall WaitFor::toolCall() {
    // The tool judges the time it is given; the call outlasts it by a minute.
    ToolCall call{"watch the screen", "wait_for", {{"text", text}}, timeout.value_or(toolDefaultTimeout) + callAllowance};
    if (gone) call.arguments["gone"] = true;
    if (timeout) call.arguments["timeout_seconds"] = *timeout;
    return call;
}

void Alert::declareOptions(CommandArguments& arguments) {
    arguments.argument("action", "accept or dismiss.", action, choiceValues<AlertAction>());
    arguments.option("--button", "button", "The button's text, instead.", button);
}

void Alert::validate() {
    if (action.has_value() == button.has_value()) throw ValidationError("Give accept, dismiss, or --button.");
}

ToolCall Alert::toolCall() {
    ToolCall call{"answer the alert", "handle_alert", nlohmann::json::object(), 120};
    if (action) call.arguments["action"] = *action;
    if (button) call.arguments["button"] = *button;
    return call;
}

namespace {
const RegisterCommand waitForCommandRegistration{
    [] { return commandType<WaitFor>({"wait-for", WaitFor::abstract, "", std::nullopt, {}}); }};
const RegisterCommand alertCommandRegistration{
    [] { return commandType<Alert>({"alert", Alert::abstract, "", std::nullopt, {}}); }};
}  // namespace

}  // namespace tolvane
