#pragma once
// The one road every tool call takes, whether an agent, the command-line
// tool or a batch step makes it: look the tool up, check and normalise the
// arguments, run the tool's own check, ask the app's tool gate, run the
// handler, record the finished call, and turn every failure into the same
// answer shape.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Clock.h"
#include "mcp/MCPContent.h"
#include "mcp/MCPErrorInfo.h"
#include "toolfacts/ApprovalQuestion.h"

namespace tolvane {

class MCPCall;
class MCPServerTools;
class MCPTool;

// What a call answers: its content, and an error when it failed.
struct MCPCallOutcome {
    std::vector<MCPContent> content;
    std::optional<MCPErrorInfo> error;

    bool operator==(const MCPCallOutcome&) const = default;
};

// A call that ran as far as the gate or further, for the activity log.
struct MCPFinishedCall {
    const std::shared_ptr<const MCPTool>& tool;
    // Resolved, secrets still in clear: the dispatcher's own, which it no
    // longer reads once the call is recorded, so a recorder that keeps them
    // may take them rather than copy them.
    nlohmann::json& arguments;
    Clock::WallTime start;            // before the gate, so a wait for approval counts
    const std::shared_ptr<MCPCall>& call;
    const std::vector<MCPContent>& content;
    std::exception_ptr error;         // none on success
};

class ToolDispatcher {
public:
    // Answers nothing to let the call run; any text, even an empty one, is
    // a refusal and becomes the answer. May wait a long time for the user.
    using ToolGate = std::function<std::optional<std::string>(const ApprovalQuestion& question)>;
    using Recorder = std::function<void(const MCPFinishedCall& call)>;

    struct Hooks {
        ToolGate toolGate;  // none: every call runs
        Recorder record;    // none: nothing is recorded
        // Whether toolGate is to be asked now, for an owner whose gate is
        // installed later; none: whenever it is set. Calls without a gate
        // skip building the summary it reads.
        std::function<bool()> gateInstalled;
    };

    // The longest value shown in the summary the gate reads.
    static constexpr std::size_t gateValueLimit = 4000;

    explicit ToolDispatcher(const MCPServerTools& tools, Hooks hooks = {});

    // Never throws: every failure is an outcome with an error. Any number of
    // calls may run at once, from any thread. Without a call context the
    // call gets a new one, in the batch of the call this task is running, if
    // any; the handler sees it as MCPCall::current(). Arguments handed over
    // with std::move are checked and run without being copied.
    MCPCallOutcome callTool(const std::string& name, nlohmann::json arguments,
                            std::shared_ptr<MCPCall> call = nullptr) const;

    // The tool's resolved arguments without running anything, so that a
    // batch can check every step first. Throws on an unknown tool or bad
    // arguments.
    nlohmann::json resolveArguments(const std::string& name, const nlohmann::json& arguments) const;

    // Handlers running now, across all dispatchers.
    static int toolsRunning();

private:
    const MCPServerTools& tools_;
    Hooks hooks_;
};

}  // namespace tolvane
