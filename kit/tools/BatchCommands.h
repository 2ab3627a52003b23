#pragma once
// `batch_commands`: several agent tools in one call, in order. Every step is
// checked before the first one runs, then runs through the server's own call
// path exactly as if the agent had called it (argument check, the user's
// approval where the tool asks for it, its own activity row in the batch's
// group). The answer has a numbered line per step with the step's images;
// the batch stops at the first failing step unless stop_on_error is false,
// may add the screen after the last step, and ends in one batch failure
// when any step failed.
#include <cstddef>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"
#include "mcp/MCPTool.h"

namespace tolvane {

class AgentHost;
class MCPServer;

namespace TolvaneTools {

class Listings;

// The most steps one batch takes.
inline constexpr std::size_t batchLimit = 30;

// The handler: the server is held weakly, since it owns the tool. Throws a
// TolvaneError for malformed steps (before any runs) and when the server is
// gone, an MCPToolFailure with code batchStepFailed and the whole answer
// when a step failed, and a CancellationError when the task is cancelled
// between steps.
std::vector<MCPContent> runBatch(const nlohmann::json& arguments, const std::weak_ptr<MCPServer>& server,
                                 AgentHost& host, Listings& listings);

// The calls a batch's arguments hold, each with the tool it names as the
// server has it: what is secret or private in a step is what its own tool
// calls so. A step that names no known tool comes with no tool and all of
// it but the name as its arguments, so that all of that counts as secret.
std::vector<MCPTool::InnerCall> batchCalls(const nlohmann::json& arguments, const std::weak_ptr<MCPServer>& server);

}  // namespace TolvaneTools
}  // namespace tolvane
