// CONTRACT STUB: replaced by the real implementation.
#include "mcp/PendingTool.h"
#include "tools/ToolHandlers.h"

namespace tolvane::TolvaneTools {

std::vector<MCPContent> pressKeyTool(const nlohmann::json& arguments, const ToolContext&) {
    return pendingHandler("press_key")(arguments);
}

std::vector<MCPContent> hideKeyboard(const nlohmann::json& arguments, const ToolContext&) {
    return pendingHandler("hide_keyboard")(arguments);
}

}  // namespace tolvane::TolvaneTools
