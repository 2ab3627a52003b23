#include "tools/ToolTable.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "canvas/CanvasTool.h"
#include "mcp/MCPServer.h"
#include "mcp/PendingTool.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "toolbase/ToolSchemas.h"
#include "tools/AppTools.h"
#include "tools/ToolWrapper.h"

namespace tolvane::TolvaneTools {

void registerTools(const std::shared_ptr<MCPServer>& server, std::shared_ptr<AgentHost> host) {
    const ToolContext context{std::move(host), std::make_shared<Listings>(), server};
    auto add = [&](ToolRow row) {
        auto handler = wrap(row.name, std::move(row.handler));
        server->registerTool(MCPTool(std::move(row.name), std::move(row.description), row.properties, row.required,
                                     std::move(row.secretArguments), row.privateResult, std::move(handler),
                                     std::move(row.check), std::move(row.innerCalls)));
    };
    for (auto group : {deviceManagementRows, screenReadingRows, touchRows, textRows, deviceControlRows, appRows,
                       dataRows, waitingRows}) {
        for (auto& row : group(context)) add(std::move(row));
    }
    add(reportBugRow(context));
    // The app's own tools and the canvas register themselves, unwrapped:
    // they read no device's screen.
    registerAppTools(server, context.host);
    registerCanvasTool(server, context.host);
    add(batchRow(context));
}

}  // namespace tolvane::TolvaneTools
