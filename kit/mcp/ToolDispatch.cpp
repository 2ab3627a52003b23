#include "mcp/ToolDispatch.h"

#include <atomic>

#include "flows/FlowSchema.h"
#include "foundation/TolvaneError.h"
#include "mcp/ArgumentTexts.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPCallRecord.h"
#include "mcp/MCPServerTools.h"
#include "mcp/MCPTool.h"

namespace tolvane {

namespace {

std::atomic<int> running{0};

// Counts one handler from the moment it starts until its call is recorded.
struct RunningHandler {
    RunningHandler() { ++running; }
    ~RunningHandler() { --running; }
    RunningHandler(const RunningHandler&) = delete;
    RunningHandler& operator=(const RunningHandler&) = delete;
};

// `shown` goes before the text in the answer's content only, as a failed
// handler's "Error: " does.
MCPCallOutcome refused(ToolErrorCode code, std::string text, const char* shown = "") {
    MCPCallOutcome outcome;
    outcome.content.push_back(MCPContent::makeText(shown + text));
    outcome.error = MCPErrorInfo{code, std::move(text), false};
    return outcome;
}

}  // namespace

ToolDispatcher::ToolDispatcher(const MCPServerTools& tools, Hooks hooks) : tools_(tools), hooks_(std::move(hooks)) {}

int ToolDispatcher::toolsRunning() { return running; }

nlohmann::json ToolDispatcher::resolveArguments(const std::string& name, const nlohmann::json& arguments) const {
    auto tool = tools_.tool(name);
    if (!tool) throw TolvaneError("no tool named " + name);
    return tool->resolveArguments(arguments);
}

MCPCallOutcome ToolDispatcher::callTool(const std::string& name, nlohmann::json arguments,
                                        std::shared_ptr<MCPCall> call) const {
    const auto tool = tools_.tool(name);
    if (!tool) {
        const auto near = didYouMean(name, tools_.toolNames());
        return refused(ToolErrorCode::unknownTool, "Unknown tool: " + name + (near.empty() ? "" : "." + near));
    }

    nlohmann::json resolved;
    try {
        resolved = tool->resolveArguments(std::move(arguments));
    } catch (...) {
        // Whatever the check threw, the arguments are what was wrong.
        return refused(ToolErrorCode::invalidArguments, errorDescription(std::current_exception()));
    }

    const auto start = Clock::shared()->now();
    if (!call) {
        auto outer = MCPCall::current();
        call = std::make_shared<MCPCall>(outer ? std::optional<Uuid>(outer->id) : std::nullopt, false);
    }
    auto record = [&](const std::vector<MCPContent>& content, std::exception_ptr error) {
        if (!hooks_.record) return;
        try {
            hooks_.record(MCPFinishedCall{tool, resolved, start, call, content, std::move(error)});
        } catch (...) {
            // A log that can't be written must not change the call's answer.
        }
    };
    auto failed = [&](std::exception_ptr error) {
        record({}, error);
        MCPCallOutcome outcome;
        outcome.content.push_back(MCPContent::makeText("Error: " + errorDescription(error)));
        outcome.error = MCPErrorInfo::from(error);
        return outcome;
    };

    // A call that can't run is refused before anyone is asked about it.
    bool needsGate = true;
    if (const auto& check = tool->check()) {
        try {
            needsGate = MCPCall::withCurrent(call, [&] { return check(resolved); });
        } catch (...) {
            return failed(std::current_exception());
        }
    }

    if (needsGate && hooks_.toolGate && (!hooks_.gateInstalled || hooks_.gateInstalled())) {
        std::optional<std::string> refusal;
        try {
            nlohmann::json redactedScratch;
            nlohmann::json hiddenScratch;
            const auto summary = summaryLineOf(
                hidingAgentValues(tool->redactedArguments(resolved, redactedScratch), hiddenScratch), gateValueLimit);
            refusal = hooks_.toolGate({tool->name(), summary});
        } catch (...) {
            return failed(std::current_exception());
        }
        if (refusal) {
            record({}, std::make_exception_ptr(TolvaneError(*refusal)));
            // Worded as the refusals the handlers' own questions end with.
            return refused(ToolErrorCode::notApproved, *refusal, "Error: ");
        }
    }

    RunningHandler counted;
    try {
        auto content = MCPCall::withCurrent(call, [&] { return tool->handler()(resolved); });
        record(content, nullptr);
        return {std::move(content), std::nullopt};
    } catch (const MCPToolFailure& failure) {
        record(failure.content(), std::current_exception());
        return {failure.content(), MCPErrorInfo::from(std::current_exception())};
    } catch (...) {
        return failed(std::current_exception());
    }
}

}  // namespace tolvane
