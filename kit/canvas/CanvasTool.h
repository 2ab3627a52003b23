#pragma once
// The agent tool `canvas`: the app's canvas of several devices side by side.
// It reaches the canvas only through the agent host, which decides which
// canvas is meant and how devices are put on it.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane {

class AgentHost;
struct DeviceRecord;

namespace TolvaneTools {

// Its row is canvasRow (toolbase/ToolRows.h).
std::vector<MCPContent> canvasTool(const nlohmann::json& arguments, AgentHost& host);
// The named devices, each once, in the order first named; throws before
// anything changes when a name fits no device or several.
std::vector<DeviceRecord> canvasDevices(const std::vector<std::string>& names, AgentHost& host);
std::string canvasListing(AgentHost& host);
// One picture of the named devices' screens (else the canvas's) with a legend.
std::vector<MCPContent> canvasScreenshot(const std::vector<std::string>& names, AgentHost& host);

}  // namespace TolvaneTools
}  // namespace tolvane
