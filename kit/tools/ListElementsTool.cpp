/*
 * Passes list_elements calls to the handler pendingHandler gives for that name, ignoring the
 * context.
 */
#include "tools/ToolHandlers.h"

#include "mcp/PendingTool.h"
#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

std::vector<MCPContent> listElements(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("list_elements")(arguments); }

}  // namespace tolvane::TolvaneTools
