#pragma once
// The handlers of the tools that type and press keys.
// Each takes the call's arguments and the table's context (see
// toolbase/ToolHandlers.h).
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane::TolvaneTools {

struct ToolContext;

// Typing and keys.
std::vector<MCPContent> typeTextTool(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> fill(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> pressKeyTool(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> hideKeyboard(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace tolvane::TolvaneTools
