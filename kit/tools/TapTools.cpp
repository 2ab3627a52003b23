/*
 * Hands each touch tool's arguments to the handler that pendingHandler gives for its name. The
 * string, not the C++ function's name, picks the handler: doubleTap asks for "double_tap". The
 * context isn't used.
 */
#include "tools/ToolHandlers.h"

#include "mcp/PendingTool.h"
#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

std::vector<MCPContent> tap(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("tap")(arguments); }

std::vector<MCPContent> doubleTap(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("double_tap")(arguments); }

std::vector<MCPContent> longPress(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("long_press")(arguments); }

std::vector<MCPContent> draw(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("draw")(arguments); }

}  // namespace tolvane::TolvaneTools
