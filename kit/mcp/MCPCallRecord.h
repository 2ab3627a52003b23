#pragma once
// What a finished tool call leaves behind: its activity row, with every
// secret argument value replaced (whatever its JSON type) and answers that
// may be private left out, and the anonymous summary, the only form in
// which a call reaches the log and exported diagnostics.
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Clock.h"
#include "mcp/MCPContent.h"

namespace tolvane {

class MCPAgent;
class MCPCall;
class MCPTool;
struct MCPActivity;
struct MCPFinishedCall;

// A finished call as the record step keeps it until its row is made, which
// may be after the call's task is over: what the row reads, owned, with the
// call's length and its agent taken as it ended.
struct MCPEndedCall {
    std::shared_ptr<const MCPTool> tool;
    nlohmann::json arguments;  // resolved, secrets still in clear
    Clock::WallTime start;
    std::chrono::milliseconds took{0};
    std::shared_ptr<MCPCall> call;
    std::vector<MCPContent> content;
    std::exception_ptr error;
    std::shared_ptr<MCPAgent> agent;  // the running task's (MCPAgent::current()), if any
};

// Takes what the row needs of the call the dispatcher hands over, on the
// task that ran it; the arguments are moved out of the dispatcher's hands,
// not copied.
MCPEndedCall endedCall(const MCPFinishedCall& finished);

// The row of a finished call. The row shows an error in the user's
// language, its anonymous summary in English. Never throws for a call the
// dispatcher hands over.
MCPActivity activityRow(MCPEndedCall ended);

// The tool, the argument names in plain text order and "ok", or the error
// (quoted passages emptied, on one line, at most 300 characters): no
// argument value ever enters it.
std::string anonymousSummary(std::string_view tool, std::vector<std::string> argumentNames,
                             const std::optional<std::string>& error);

// "MCP tap (ref) ok [84ms]": the log line of a recorded call.
std::string activityLogLine(const MCPActivity& row);

// The text with every secret text of the arguments (MCPTool::secretTexts)
// replaced by <redacted>. Every stretch of the text that secrets cover, even
// where two of them overlap, becomes one <redacted>, so no piece of a
// secret stays.
std::string scrubSecretTexts(std::string_view text, const MCPTool& tool, const nlohmann::json& arguments);

// The text, or every text inside the value (not the keys of its objects),
// with each value the running call's agent hides (MCPAgent::hiddenValues)
// replaced by "***"; unchanged when there is no agent or it hides nothing.
// The value's form is the value itself when nothing is hidden, else the copy
// made in `scratch`.
std::string hidingAgentValues(std::string text);
const nlohmann::json& hidingAgentValues(const nlohmann::json& value, nlohmann::json& scratch);

}  // namespace tolvane
