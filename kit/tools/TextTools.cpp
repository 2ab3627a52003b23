/*
 * Routes the text tools to the handlers that pendingHandler gives for their names, passing the
 * arguments on as they came and leaving the context unused.
 */
#include "tools/ToolHandlers.h"

#include "mcp/PendingTool.h"
#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

std::vector<MCPContent> tapText(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("tap_text")(arguments); }

std::vector<MCPContent> scrollTo(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("scroll_to")(arguments); }

std::vector<MCPContent> waitFor(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("wait_for")(arguments); }

}  // namespace tolvane::TolvaneTools
