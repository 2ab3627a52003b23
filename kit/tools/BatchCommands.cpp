#include "tools/BatchCommands.h"

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "flows/FlowSchema.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPErrorInfo.h"
#include "mcp/MCPInnerCall.h"
#include "mcp/MCPServer.h"
#include "screentools/ScreenAfter.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"

namespace tolvane::TolvaneTools {

namespace {

// What batch_commands is given. The steps' own arguments stay JSON: each
// goes to its tool's handler as a call of its own.
struct BatchCommandsArguments {
    std::optional<nlohmann::json> commands;  // as given: batchSteps checks them
    bool stopOnError = true;
    ScreenAfterArgument then;  // after the last step
    static BatchCommandsArguments read(const nlohmann::json& arguments) {
        std::optional<nlohmann::json> commands;
        if (arguments.is_object())
            if (const auto found = arguments.find("commands"); found != arguments.end()) commands = *found;
        return {std::move(commands), boolArgument("stop_on_error", arguments).value_or(true),
                ScreenAfterArgument::read(arguments)};
    }
};

// One step: the tool and its arguments as the tool's own check left them.
struct BatchStep {
    std::string tool;
    nlohmann::json arguments;
};

BatchStep batchStep(const nlohmann::json& element, std::size_t index, const std::set<std::string>& toolNames,
                    const MCPServer& server) {
    const std::string step = "Step " + std::to_string(index + 1);
    const auto tool = element.is_object() ? element.find("tool") : element.end();
    if (!element.is_object() || tool == element.end() || !tool->is_string() || tool->get_ref<const std::string&>().empty())
        throw TolvaneError(step + R"( needs a tool: {"tool": name, "arguments": {…}})");
    const std::string name = tool->get<std::string>();
    if (name == "batch_commands") throw TolvaneError(step + ": batch_commands can't run inside batch_commands");
    if (!toolNames.contains(name)) {
        const auto near = didYouMean(name, std::vector<std::string>(toolNames.begin(), toolNames.end()));
        // The same code as a call of a tool that isn't there.
        throw TolvaneError(step + ": no tool named " + name + (near.empty() ? "" : "." + near),
                           ToolErrorCode::unknownTool);
    }

    const std::string named = step + " (" + name + "): ";
    nlohmann::json arguments = nlohmann::json::object();
    if (const auto given = element.find("arguments"); given != element.end() && !given->is_null()) {
        if (!given->is_object()) throw TolvaneError(named + "arguments must be an object");
        try {
            // What can't be written as JSON (a text that isn't UTF-8) is no
            // argument object either.
            arguments = nlohmann::json::parse(given->dump());
        } catch (const nlohmann::json::exception&) {
            throw TolvaneError(named + "arguments must be an object");
        }
    }
    try {
        return {name, server.resolveArguments(name, arguments)};
    } catch (...) {
        throw TolvaneError(named + errorDescription(std::current_exception()));
    }
}

// Every step read and checked, so that none runs when any is malformed.
std::vector<BatchStep> batchSteps(const std::optional<nlohmann::json>& commands, const MCPServer& server) {
    if (!commands || !commands->is_array() || commands->empty())
        throw TolvaneError(std::string(R"(commands must be a list of {"tool": name, "arguments": {…}})"));
    if (commands->size() > batchLimit)
        throw TolvaneError("At most " + std::to_string(batchLimit) + " commands in one batch (got " +
                           std::to_string(commands->size()) + ")");
    const auto names = server.toolNames();
    const std::set<std::string> toolNames(names.begin(), names.end());
    std::vector<BatchStep> steps;
    for (std::size_t index = 0; index < commands->size(); ++index)
        steps.push_back(batchStep((*commands)[index], index, toolNames, server));
    return steps;
}

// "3. tap_text (failed, nothing was sent): …", or "done." for an answer
// without text.
std::string stepLine(std::size_t number, const std::string& tool, const MCPCallOutcome& outcome) {
    std::string mark;
    if (outcome.error) {
        const auto sent = outcome.error->inputSent;
        mark = !sent ? " (failed)" : *sent ? " (failed after sending input)" : " (failed, nothing was sent)";
    }
    std::string texts;
    bool anyText = false;
    for (const auto& content : outcome.content) {
        if (content.kind != MCPContent::Kind::text) continue;
        if (anyText) texts += "\n";
        texts += content.text;
        anyText = true;
    }
    return std::to_string(number) + ". " + tool + mark + ": " + (anyText ? texts : "done.");
}

// Failures that mean the screen is no longer the one the agent planned on.
bool screenChanged(ToolErrorCode code) {
    return code == ToolErrorCode::noListing || code == ToolErrorCode::elementGone ||
           code == ToolErrorCode::keyboardCovered || code == ToolErrorCode::staleTree;
}

}  // namespace

std::vector<MCPTool::InnerCall> batchCalls(const nlohmann::json& arguments, const std::weak_ptr<MCPServer>& server) {
    std::vector<MCPTool::InnerCall> calls;
    if (!arguments.is_object()) return calls;
    const auto commands = arguments.find("commands");
    if (commands == arguments.end()) return calls;
    if (!commands->is_array()) return {{nullptr, *commands}};
    const auto strong = server.lock();
    for (const auto& element : *commands) {
        const auto tool = element.is_object() ? element.find("tool") : element.end();
        std::shared_ptr<const MCPTool> named;
        if (strong && tool != element.end() && tool->is_string()) named = strong->tool(tool->get_ref<const std::string&>());
        if (named) {
            const auto given = element.find("arguments");
            calls.push_back({std::move(named), given == element.end() ? nlohmann::json::object() : *given});
            continue;
        }
        // Whatever no known tool judges is secret, but the name of the tool
        // a step asks for never is.
        nlohmann::json unjudged = element;
        if (unjudged.is_object()) unjudged.erase("tool");
        calls.push_back({nullptr, std::move(unjudged)});
    }
    return calls;
}

std::vector<MCPContent> runBatch(const nlohmann::json& json, const std::weak_ptr<MCPServer>& server,
                                 AgentHost& host, Listings& listings) {
    const auto arguments = BatchCommandsArguments::read(json);
    const auto strong = server.lock();
    if (!strong) throw TolvaneError(std::string("Tolvane is shutting down"));
    const auto steps = batchSteps(arguments.commands, *strong);
    const bool stopOnError = arguments.stopOnError;
    const std::size_t total = steps.size();

    std::vector<MCPContent> answer;
    std::vector<std::string> failedNumbers;
    std::vector<std::string> failedTools;
    std::optional<bool> firstStepInputSent;
    for (std::size_t index = 0; index < total; ++index) {
        this_task::checkCancellation();
        const auto& step = steps[index];
        const std::size_t number = index + 1;
        // Without a call context of its own, the step's call joins this
        // call's batch.
        const auto outcome = strong->callTool(step.tool, step.arguments);

        answer.push_back(MCPContent::makeText(stepLine(number, step.tool, outcome)));
        for (const auto& content : outcome.content) {
            if (content.kind == MCPContent::Kind::image) answer.push_back(content);
        }
        if (!outcome.error) continue;

        failedNumbers.push_back(std::to_string(number));
        failedTools.push_back(step.tool);
        if (number == 1) firstStepInputSent = outcome.error->inputSent;
        if (number > 1 && screenChanged(outcome.error->code))
            answer.push_back(MCPContent::makeText("The screen changed after step " + std::to_string(number - 1) +
                                                  ": plan the rest from list_elements."));
        if (stopOnError) {
            if (number < total)
                answer.push_back(MCPContent::makeText("Stopped at step " + std::to_string(number) + " of " +
                                                      std::to_string(total) + ": the rest didn't run."));
            break;
        }
    }

    if (const auto& then = arguments.then.then; then && *then != "none") {
        // The last step given, even when the batch stopped before it.
        const auto device = deviceArgument(steps.back().arguments);
        const auto resolved = [&]() -> std::optional<std::pair<DeviceRecord, std::shared_ptr<DeviceEngine>>> {
            try {
                return deviceAndEngine(device, host);
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                // No device to read: the batch answers without the screen after.
                return std::nullopt;
            }
        }();
        if (resolved) {
            for (auto& content : screenAfter(arguments.then, resolved->first, *resolved->second, listings))
                answer.push_back(std::move(content));
        }
    }

    if (failedNumbers.empty()) return answer;
    const std::string message = (failedNumbers.size() == 1 ? "Step " : "Steps ") +
                                text::joined(failedNumbers, ", ") + " of " + std::to_string(total) +
                                " failed (" + text::joined(failedTools, ", ") + ")";
    // Only a lone failure of the first step, after which nothing else ran,
    // tells whether the batch sent anything.
    const bool onlyFirstStepRan = failedNumbers == std::vector<std::string>{"1"} && (stopOnError || total == 1);
    throw MCPToolFailure(message, std::move(answer), ToolErrorCode::batchStepFailed,
                         onlyFirstStepRan ? firstStepInputSent : std::nullopt);
}

}  // namespace tolvane::TolvaneTools
