/*
 * Carries out one tool call for a command: the command's own options and the shared groups are
 * declared, then run() builds the call and hands it to runToolCall(), which connects, calls and
 * prints. Building and calling each happen inside runReporting(), so a failure in either is
 * reported the same way.
 */
#include "cli/ToolCallCommand.h"

#include <filesystem>

#include "cli/AppSession.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"

namespace tolvane {

void ToolCallCommand::declare(CommandArguments& arguments) {
    declareOptions(arguments);
    if (addressesDevice_) deviceOptions.declare(arguments);
    output.declare(arguments);
    launchOptions.declare(arguments);
}

ToolCall ToolCallCommand::preparedCall() {
    ToolCall call = toolCall();
    // Tests the same flag as declare(), so --device is read only where it was declared.
    if (addressesDevice_) deviceOptions.apply(call.arguments);
    return call;
}

void ToolCallCommand::run() {
    std::optional<ToolCall> call;
    // The command's own checks in the run are reported like the call's failures.
    runReporting(output.json, [&] { call = preparedCall(); });
    // The dereference relies on runReporting() leaving by an exception when preparedCall() fails,
    // so `call` is filled here.
    runToolCall(*call, launchOptions, output.json, [this](const CLIToolResult& result) { return text(result); });
}

void runToolCall(const ToolCall& call, const LaunchOptions& launchOptions, bool json,
                 const std::function<std::string(const CLIToolResult&)>& text) {
    runReporting(json, [&] {
        const auto session = AppSession::connect(call.purpose, launchOptions.launch, launchOptions.headlessRequested());
        const CLIToolResult result = session.callTool(call.tool, call.arguments, call.timeout);
        CLIConsole::out() << (json ? jsonText(resultJSONObject(result)) : text(result)) << '\n';
        CLIConsole::out().flush();
    });
}


}  // namespace tolvane
