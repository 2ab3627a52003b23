#pragma once
// The stdio MCP server that agents launch: MCP on standard input and
// output, the handshake answered under the app's name, tools/list and
// tools/call forwarded to the app's loopback server, the app started when a
// tool is called and nothing answers, and while the app can't be reached
// the tool list it saved on its last run, or a status tool of our own.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppConnection.h"
#include "AppLauncher.h"
#include "BridgeSupport.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "mcp/MCPClientTypes.h"
#include "mcp/MCPToolList.h"

namespace tolvane {
class StdioTransport;
}

namespace tolvane::bridge {

class StdioBridge : public std::enable_shared_from_this<StdioBridge> {
  public:
    struct Options {
        BridgeEnvironment environment;
        int input = 0;
        int output = 1;
        int log = 2;
        AppLauncher::Timing launch;
        // Between tries to reach the app while start-up couldn't.
        std::chrono::milliseconds announcePause{2000};
    };

    static std::shared_ptr<StdioBridge> create(Options options);
    ~StdioBridge();

    // Serves the agent until its input ends, then closes the app-side
    // session. Throws when the server can't start.
    void run();

    // The answers while the app can't be reached, for a failure to reach it.
    std::vector<MCPClientTool> fallbackTools(const std::exception_ptr& error) const;
    // The list the app saved, used only when the app is simply not running
    // and the list names tools.
    std::optional<MCPToolList> savedToolList(const std::exception_ptr& error) const;
    static MCPClientTool statusTool(const std::string& reason);

  private:
    explicit StdioBridge(Options options);

    nlohmann::json listTools(const std::optional<std::string>& cursor);
    nlohmann::json callTool(const std::string& name, const nlohmann::json& arguments);
    nlohmann::json callStatusTool();
    void checkToolsAfterReconnect(const std::shared_ptr<MCPClient>& client);
    void announceWhenReachable();
    void announceListChanged();

    const Options options_;
    const BridgeLog log_;
    const std::shared_ptr<AgentName> agentName_;
    std::shared_ptr<AppConnection> connection_;
    std::shared_ptr<StdioTransport> transport_;
    Protected<std::optional<std::vector<MCPClientTool>>> lastListedTools_;
};

// A failed tool call's result, holding the text.
nlohmann::json errorResult(const std::string& text);

}  // namespace tolvane::bridge
