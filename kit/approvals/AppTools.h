#pragma once
// The agent tools that work on the app itself rather than on one device:
// get_app_info, set_app_settings, list_projects, manage_emulator and
// export_diagnostics. None takes a device.
#include <memory>

namespace tolvane {

class AgentHost;
class MCPServer;

namespace TolvaneTools {

// Registers the five tools on `server`, in that order.
void registerAppTools(const std::shared_ptr<MCPServer>& server, const std::shared_ptr<AgentHost>& host);

}  // namespace TolvaneTools
}  // namespace tolvane
