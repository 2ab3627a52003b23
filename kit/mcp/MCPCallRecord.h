#pragma once
// What a finished tool call leaves behind: its activity row, with every
// secret argument value replaced (whatever its JSON type) and answers that
// may be private left out, and the anonymous summary, the only form in
// which a call reaches the log and exported diagnostics.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

class MCPTool;
struct MCPActivity;
struct MCPFinishedCall;

// The row of a finished call, read from the call's context and the agent
// the running task carries (MCPAgent::current()). The row shows an error in
// the user's language, its anonymous summary in English. Never throws for a
// call the dispatcher hands over.
MCPActivity activityRow(const MCPFinishedCall& finished);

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
std::string hidingAgentValues(std::string text);
nlohmann::json hidingAgentValues(const nlohmann::json& value);

}  // namespace tolvane
