#pragma once
// The tools registered on an MCP server, in two views: by name for the
// dispatcher, and as the ordered list of descriptions that every session
// answers tools/list from and the tool-list file is written from.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Lock.h"
#include "mcp/MCPTool.h"

namespace tolvane {

struct MCPToolList;

class MCPServerTools {
public:
    MCPServerTools();
    ~MCPServerTools();
    MCPServerTools(const MCPServerTools&) = delete;
    MCPServerTools& operator=(const MCPServerTools&) = delete;

    // Adds the tool at the end of the list, or replaces the tool of the same
    // name where it stands. Never fails.
    void registerTool(const MCPTool& tool);

    // The tool, shared, so that a call keeps the tool it looked up even if
    // the name is registered again meanwhile; nothing for an unknown name.
    std::shared_ptr<const MCPTool> tool(std::string_view name) const;
    // The listed names in list order.
    std::vector<std::string> toolNames() const;
    // The listed descriptions in list order.
    std::vector<nlohmann::json> listedTools() const;
    MCPToolList toolList(const std::string& serverName, const std::string& version,
                         const std::string& instructions) const;

private:
    mutable UnfairLock lock_;
    std::map<std::string, std::shared_ptr<const MCPTool>, std::less<>> tools_;
    std::vector<nlohmann::json> listed_;
};

}  // namespace tolvane
