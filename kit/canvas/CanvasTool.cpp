#include "canvas/CanvasTool.h"

#include <nlohmann/json.hpp>

#include "mcp/MCPServer.h"
#include "mcp/PendingTool.h"

namespace tolvane::TolvaneTools {

void registerCanvasTool(const std::shared_ptr<MCPServer>& server, const std::shared_ptr<AgentHost>&) {
    const nlohmann::json properties = {
        {"action", {{"type", "string"}, {"enum", {"list", "add", "remove", "arrange", "screenshot"}}}},
        {"devices", {{"type", "array"}, {"items", {{"type", "string"}}}}},
    };
    server->registerTool(MCPTool("canvas",
                                 "Tolvane's canvas: devices side by side in its window. list; add or remove devices "
                                 "(names or UDIDs; add shows it); arrange; screenshot: several devices' screens in one "
                                 "image (devices, else the canvas's), with each screen's rect.",
                                 properties, {"action"}, {}, false, pendingHandler("canvas")));
}

}  // namespace tolvane::TolvaneTools
