#pragma once
// The agent tools that work on the app itself rather than on one device:
// get_app_info, set_app_settings, list_projects, manage_emulator and
// export_diagnostics. None takes a device; each reaches the app only through
// the agent host.
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane {

class AgentHost;
class MCPServer;
struct AgentAppSettings;

namespace TolvaneTools {

// Their rows are appLevelRows (toolbase/ToolRows.h), in that order.

// The settings as agents read them: fourteen lines, the first nine named as
// set_app_settings's arguments.
std::string settingsText(const AgentAppSettings& settings);

// The handlers, each with the server it asks for approval (held weakly: a
// server that has gone, or has no gate, isn't asked).
std::vector<MCPContent> getAppInfo(const nlohmann::json& arguments, AgentHost& host);
std::vector<MCPContent> setAppSettings(const nlohmann::json& arguments, AgentHost& host,
                                       const std::weak_ptr<MCPServer>& server);
std::vector<MCPContent> listProjects(const nlohmann::json& arguments, AgentHost& host);
std::vector<MCPContent> manageEmulator(const nlohmann::json& arguments, AgentHost& host,
                                       const std::weak_ptr<MCPServer>& server);
std::vector<MCPContent> exportDiagnostics(const nlohmann::json& arguments, AgentHost& host,
                                          const std::weak_ptr<MCPServer>& server);

}  // namespace TolvaneTools
}  // namespace tolvane
