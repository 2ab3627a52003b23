#pragma once
// build_and_run: builds a project on this machine for the device, installs
// the app there and launches it, through the host's build runner.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane::TolvaneTools {

struct ToolContext;

std::vector<MCPContent> buildAndRunTool(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace tolvane::TolvaneTools
