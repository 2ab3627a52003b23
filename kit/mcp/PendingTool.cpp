#include "mcp/PendingTool.h"

#include "foundation/TolvaneError.h"

namespace tolvane::TolvaneTools {

MCPTool::Handler pendingHandler(std::string tool) {
    return [tool = std::move(tool)](const nlohmann::json&) -> std::vector<MCPContent> {
        throw TolvaneError(tool + " isn't available in this build of Tolvane yet.", ToolErrorCode::unsupported, false);
    };
}

}  // namespace tolvane::TolvaneTools
