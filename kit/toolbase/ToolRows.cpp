#include "toolbase/ToolRows.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "mcp/PendingTool.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolSchemas.h"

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

}  // namespace tolvane::TolvaneTools
