// CONTRACT STUB: replaced by the real implementation.
// The MCP server switch, its endpoint file, the tool-call gate and the
// activity log.
#include "appmodel/AppModel.h"

#include "mcp/MCPEndpointFile.h"

namespace tolvane {

void AppModel::updateMCPServer() {}
void AppModel::newMCPToken() {}
std::string AppModel::mcpURL() const { return MCPEndpointFile::endpointURL(mcpPort_); }
bool AppModel::authorizeToolCall(const std::string&, const std::string&) { return false; }
void AppModel::record(const MCPActivity&) {}

}  // namespace tolvane
