/*
 * Passes each call straight to the handler that pendingHandler gives for the tool's name, with the
 * arguments unchanged and the context unused.
 */
#include "tools/ToolHandlers.h"

#include "mcp/PendingTool.h"
#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

std::vector<MCPContent> getForegroundApp(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("get_foreground_app")(arguments); }

std::vector<MCPContent> viewHierarchy(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("view_hierarchy")(arguments); }

}  // namespace tolvane::TolvaneTools
