/*
 * Puts the rows of the tool groups into one table and uses it twice: to register runnable tools on
 * a server, and to collect each tool's facts by name. Registration wraps a row's handler, then
 * adds a second layer that appends the host's waiting notices to the answer.
 */
#include "tools/ToolTable.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "mcp/MCPServer.h"
#include "mcp/PendingTool.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "toolbase/ToolSchemas.h"
#include "tools/ToolWrapper.h"

namespace tolvane::TolvaneTools {

std::vector<ToolRow> rows(const ToolContext& context) {
    std::vector<ToolRow> table;
    for (auto group : {deviceManagementRows, screenReadingRows, touchRows, textRows, deviceControlRows, appRows,
                       dataRows, waitingRows}) {
        // The order of these appends is the order of registration, so moving a group moves its
        // tools in the table.
        for (auto& row : group(context)) table.push_back(std::move(row));
    }
    table.push_back(reportBugRow(context));
    for (auto& row : appLevelRows(context)) table.push_back(std::move(row));
    table.push_back(canvasRow(context));
    table.push_back(batchRow(context));
    return table;
}

void registerTools(const std::shared_ptr<MCPServer>& server, std::shared_ptr<AgentHost> host) {
    const ToolContext context{std::move(host), std::make_shared<Listings>(), server};
    // The host was moved into `context` above, so from here on it is reached only as context.host.
    for (auto& row : rows(context)) {
        // What the host has to tell the calling agent rides on its next answer.
        auto handler = [host = context.host, wrapped = wrap(row.facts.readsScreen, std::move(row.handler))](
                           const nlohmann::json& arguments) {
            // Notices are taken after the handler returns; if it throws, this call takes none.
            auto answer = wrapped(arguments);
            if (host)
                for (auto& notice : host->takeAgentNotices())
                    answer.push_back(MCPContent::makeText(std::move(notice)));
            return answer;
        };
        server->registerTool(MCPTool(std::move(row.name), std::move(row.description), row.properties, row.required,
                                     std::move(row.secretArguments), row.privateResult, std::move(handler),
                                     std::move(row.check), std::move(row.innerCalls)));
    }
}

ToolFacts::Table rowFacts() {
    ToolFacts::Table facts;
    // The context is empty here, so building a row must work without a host or server; no handler
    // is run.
    for (auto& row : rows(ToolContext{})) facts.emplace(std::move(row.name), std::move(row.facts));
    return facts;
}

}  // namespace tolvane::TolvaneTools
