#pragma once
// The agent tool table: every tool agents can call, in the order the server
// lists them, with its description, input schema, secret arguments and
// handler. Two owners fill a server with it: the app, for the server agents
// reach, and the command-line server, for its private, never-started server.
//
//   auto server = MCPServer::create(port, token, "tolvane", version, TolvaneTools::instructions());
//   TolvaneTools::registerTools(server, host);
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "toolfacts/ToolFacts.h"

namespace tolvane {

class AgentHost;
class MCPServer;

namespace TolvaneTools {

struct ToolContext;
struct ToolRow;

// What the server tells agents when they connect. It names the command-line
// tool the running program was built or installed with.
const std::string& instructions();
// The tolvane-cli in the running program's folder (the app, the stdio server
// and the command-line tool lie side by side, in a build tree as installed),
// else the one in the install prefix's bin folder.
std::string commandLineToolBeside(const std::filesystem::path& program);

// Registers the whole table on `server`, once, before it starts answering.
// Every handler reaches the app through `host`, which it keeps for the
// server's lifetime; handlers that need the server hold it weakly, since the
// server owns them. Each call gets a fresh, empty listings cache.
void registerTools(const std::shared_ptr<MCPServer>& server, std::shared_ptr<AgentHost> host);

// Every row of the table, in the order the server lists them, each
// handler bound to `context` and not yet wrapped.
std::vector<ToolRow> rows(const ToolContext& context);
// Every tool's facts as its row gives them, by name: what ToolFacts::all()
// is written from.
ToolFacts::Table rowFacts();

}  // namespace TolvaneTools
}  // namespace tolvane
