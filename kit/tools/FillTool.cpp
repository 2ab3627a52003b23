// CONTRACT STUB: replaced by the real implementation.
#include "mcp/PendingTool.h"
#include "tools/ToolHandlers.h"

namespace tolvane::TolvaneTools {

std::vector<MCPContent> fill(const nlohmann::json& arguments, const ToolContext&) {
    return pendingHandler("fill")(arguments);
}

}  // namespace tolvane::TolvaneTools
