#pragma once
// The agent tool `canvas`: the app's canvas of several devices side by side.
#include <memory>

namespace tolvane {

class AgentHost;
class MCPServer;

namespace TolvaneTools {

void registerCanvasTool(const std::shared_ptr<MCPServer>& server, const std::shared_ptr<AgentHost>& host);

}  // namespace TolvaneTools
}  // namespace tolvane
