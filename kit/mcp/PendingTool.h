#pragma once
// The handler of a tool whose work is not in this build: it answers every
// call with a refusal that tells the agent nothing reached a device.
#include <string>

#include "mcp/MCPTool.h"

namespace tolvane::TolvaneTools {

MCPTool::Handler pendingHandler(std::string tool);

}  // namespace tolvane::TolvaneTools
