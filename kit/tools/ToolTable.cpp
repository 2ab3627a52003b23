#include "tools/ToolTable.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "tools/AppTools.h"
#include "canvas/CanvasTool.h"
#include "mcp/MCPServer.h"
#include "mcp/PendingTool.h"
#include "tools/AgentHost.h"
#include "tools/ToolHandlers.h"
#include "tools/ToolListings.h"
#include "tools/ToolRows.h"
#include "tools/ToolSchemas.h"
#include "tools/ToolWrapper.h"

namespace tolvane::TolvaneTools {

ToolRow makeRow(std::string name, DeviceSelector selector) {
    ToolRow row;
    row.handler = pendingHandler(name);
    row.name = std::move(name);
    if (selector != DeviceSelector::none) row.properties["device"] = Schemas::deviceSelector();
    if (selector == DeviceSelector::required) row.required.push_back("device");
    return row;
}

MCPTool::Handler bound(const ToolContext& context, ContextHandler handler) {
    return [context, handler](const nlohmann::json& arguments) { return handler(arguments, context); };
}

MCPTool::Check bound(const ToolContext& context, ContextCheck check) {
    return [context, check](const nlohmann::json& arguments) { return check(arguments, context); };
}

void bindHandlers(std::vector<ToolRow>& rows, const ToolContext& context,
                  std::initializer_list<std::pair<const char*, ContextHandler>> handlers) {
    for (const auto& [name, handler] : handlers) rowNamed(rows, name).handler = bound(context, handler);
}

ToolRow& rowNamed(std::vector<ToolRow>& rows, std::string_view name) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ToolRow& r) { return r.name == name; });
    if (row == rows.end()) throw std::logic_error("no tool row named " + std::string(name));
    return *row;
}

void registerTools(const std::shared_ptr<MCPServer>& server, std::shared_ptr<AgentHost> host) {
    const ToolContext context{std::move(host), std::make_shared<Listings>(), server};
    auto add = [&](ToolRow row) {
        auto handler = wrap(row.name, std::move(row.handler));
        server->registerTool(MCPTool(std::move(row.name), std::move(row.description), row.properties, row.required,
                                     std::move(row.secretArguments), row.privateResult, std::move(handler),
                                     std::move(row.check)));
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
