#pragma once
// One call that a tool's arguments hold for another tool to run: that tool
// (none when no tool of the name is known) and its arguments.
#include <memory>

#include <nlohmann/json.hpp>

#include "mcp/MCPTool.h"

namespace tolvane {

struct MCPTool::InnerCall {
    std::shared_ptr<const MCPTool> tool;
    nlohmann::json arguments;
};

}  // namespace tolvane
