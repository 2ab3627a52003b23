#pragma once
// How a tool's handler is called: with the call's arguments (already checked
// against the tool's schema) and the table's context (the agent host and the
// server's listings); it answers the call's contents or throws the error that
// ends it. Each group of tools declares its handlers beside its code
// (screentools/ScreenHandlers.h, devicetools/DeviceHandlers.h, ...).
#include <initializer_list>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"
#include "mcp/MCPTool.h"

namespace tolvane::TolvaneTools {

struct ToolContext;
struct ToolRow;

using ContextHandler = std::vector<MCPContent> (*)(const nlohmann::json& arguments, const ToolContext& context);
using ContextCheck = bool (*)(const nlohmann::json& arguments, const ToolContext& context);

// The handler bound to the context, as the table registers it.
MCPTool::Handler bound(const ToolContext& context, ContextHandler handler);
MCPTool::Check bound(const ToolContext& context, ContextCheck check);
// Each named row gets its handler bound to the context.
void bindHandlers(std::vector<ToolRow>& rows, const ToolContext& context,
                  std::initializer_list<std::pair<const char*, ContextHandler>> handlers);

}  // namespace tolvane::TolvaneTools
