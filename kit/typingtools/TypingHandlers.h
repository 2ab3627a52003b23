#pragma once
// The handlers of the tools that type and press keys.
// Each takes the call's arguments and the table's context (see
// toolbase/ToolHandlers.h).
#include <cstddef>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane::TolvaneTools {

struct ToolContext;

// The most characters (as the user sees them) one type_text call types. Keys
// go in one at a time and each is waited for, so a longer text would still
// be typing long after the agent gave up on the call; the clipboard takes a
// long text at once.
inline constexpr std::size_t typeTextCharacterLimit = 2'000;

// Typing and keys.
std::vector<MCPContent> typeTextTool(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> fill(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> pressKeyTool(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> hideKeyboard(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace tolvane::TolvaneTools
