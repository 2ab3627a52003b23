// A small MCP server on standard input and output for the stdio transport's
// tests. Its tools:
//   echo {text}   answers "echo: <text>"
//   wait          runs until it is cancelled
//   cancelled     answers how many wait calls were cancelled so far
//   announce      sends notifications/tools/list_changed, then answers "announced"
// It exits with status 0 once its input ends.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "foundation/Task.h"
#include "mcp/MCPProtocolServer.h"
#include "mcp/StdioTransport.h"

using namespace tolvane;

int main() {
    StdioTransport transport;
    MCPProtocolServer server({"stdio-test", "1.0", "Stdio Test", "", true});
    std::atomic<int> cancelledWaits{0};

    server.setListToolsHandler([] {
        return std::vector<MCPProtocolToolDescription>{
            {"echo", "Says the text back.",
             {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}, {"required", {"text"}}}},
            {"wait", "Runs until cancelled.", {{"type", "object"}}},
            {"cancelled", "Counts cancelled waits.", {{"type", "object"}}},
            {"announce", "Announces a changed tool list.", {{"type", "object"}}},
        };
    });
    server.setCallToolHandler([&](const std::string& name, const nlohmann::json& arguments) {
        MCPProtocolCallResult result;
        if (name == "echo") {
            result.content.push_back(MCPProtocolContent::makeText("echo: " + arguments.value("text", "")));
        } else if (name == "wait") {
            try {
                this_task::sleep(std::chrono::hours(1));
            } catch (const CancellationError&) {
                ++cancelledWaits;
                throw;
            }
        } else if (name == "cancelled") {
            result.content.push_back(MCPProtocolContent::makeText(std::to_string(cancelledWaits.load())));
        } else if (name == "announce") {
            transport.send({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
            result.content.push_back(MCPProtocolContent::makeText("announced"));
        } else {
            throw JSONRPCException(JSONRPCErrorCode::invalidParams, "Unknown tool: " + name);
        }
        return result;
    });

    serveStdio(server, transport);
    server.stop();
    return 0;
}
