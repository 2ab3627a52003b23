// CONTRACT STUB: replaced by the real implementation.
#include "mcp/PendingTool.h"
#include "tools/ToolHandlers.h"

namespace tolvane::TolvaneTools {

std::vector<MCPContent> typeTextTool(const nlohmann::json& arguments, const ToolContext&) {
    return pendingHandler("type_text")(arguments);
}

}  // namespace tolvane::TolvaneTools
