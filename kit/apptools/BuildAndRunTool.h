#pragma once
// build_and_run: builds a project on this machine for the device, installs
// the app there and launches it, through the host's build runner.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane::TolvaneTools {

struct ToolContext;

std::vector<MCPContent> buildAndRunTool(const nlohmann::json& arguments, const ToolContext& context);
// Before the user is asked: refuses a build that can't run on this machine
// for the device named (an Apple device's Xcode project, an Android one's
// folder without gradlew); the call needs the gate otherwise.
bool buildAndRunCheck(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace tolvane::TolvaneTools
