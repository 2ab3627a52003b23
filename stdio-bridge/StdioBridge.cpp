/*
 * Serves MCP to the agent on the given input and output and answers from the app's server through
 * one AppConnection. run() tries the app first, settles how the server introduces itself, then
 * serves until the transport ends and closes the session last. Listing tools never starts the app:
 * when it can't be reached, the agent gets the saved tools or a single status tool, while a
 * background task waits for the app and then announces a changed list. The list last given to the
 * agent is remembered, so that a reconnection is announced only when the tools differ.
 */
#include "StdioBridge.h"

#include "foundation/HostWords.h"
#include "foundation/Uuid.h"
#include "mcp/MCPClient.h"
#include "mcp/MCPCompatibility.h"
#include "mcp/MCPProtocolServer.h"
#include "mcp/StdioTransport.h"

namespace tolvane::bridge {

namespace {

constexpr const char* readyText =
    "Tolvane is ready: its device tools (list_devices, take_screenshot, tap…) are available now. If they don't "
    "show up, reconnect the tolvane MCP server (in Claude Code: /mcp).";

std::string defaultInstructions() {
    return "Tolvane mirrors the iPhones and iPads connected to " TOLVANE_THIS_COMPUTER " and lets agents control them. Its device "
           "tools aren't available yet: call " +
           std::string(statusToolName) + " to learn why and to check again.";
}

// Starts as an explicit array, so that no tools give [] and not null.
nlohmann::json toolsJSON(const std::vector<MCPClientTool>& tools) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& tool : tools) list.push_back(tool.json());
    return list;
}

}  // namespace

// Gives {"content": [{"type": "text", "text": …}], "isError": true}: an ordinary tool result that
// the agent can read, where a thrown exception would become a protocol error.
nlohmann::json errorResult(const std::string& text) {
    return {{"content", {{{"type", "text"}, {"text", text}}}}, {"isError", true}};
}

std::shared_ptr<StdioBridge> StdioBridge::create(Options options) {
    auto bridge = std::shared_ptr<StdioBridge>(new StdioBridge(std::move(options)));
    // The bridge owns the connection and the connection keeps this callback: a shared pointer in
    // it would keep both alive for good. Once the bridge is gone, the callback does nothing.
    std::weak_ptr<StdioBridge> weak = bridge;
    bridge->connection_->setReconnected([weak](const std::shared_ptr<MCPClient>& client) {
        if (auto self = weak.lock()) self->checkToolsAfterReconnect(client);
    });
    return bridge;
}

StdioBridge::StdioBridge(Options options)
    : options_(std::move(options)),
      log_(options_.log),
      agentName_(std::make_shared<AgentName>()),
      transport_(std::make_shared<StdioTransport>(options_.input, options_.output)) {
    auto launcher = std::make_shared<AppLauncher>(options_.environment, log_, options_.launch);
    // The values are matched to Settings by position, so they must stay in the order of its
    // fields. The agent's name is shared rather than copied: it is still empty here, and run()'s
    // initialize hook fills it in later.
    connection_ = AppConnection::create({
        options_.environment.endpointFile,
        Uuid::random().string(),
        agentName_,
        log_,
        [launcher](const AppLauncher::EndpointReader& read) { return launcher->startAppAndWait(read); },
        [environment = options_.environment](std::int32_t pid, bool startedHere) {
            return reachedAppText(pid, startedHere, environment);
        },
    });
}

StdioBridge::~StdioBridge() = default;

// Saved tools are offered only when the app isn't running. With its server switched off, or after
// any other failure, the agent gets the status tool, whose description gives the reason. An empty
// saved list counts as none, so the agent is never left without a tool.
std::optional<MCPToolList> StdioBridge::savedToolList(const std::exception_ptr& error) const {
    if (errorText(error) != notRunningMessage) return std::nullopt;
    auto list = MCPToolList::read(options_.environment.endpointFile);
    if (!list || list->tools.empty()) return std::nullopt;
    return list;
}

MCPClientTool StdioBridge::statusTool(const std::string& reason) {
    MCPClientTool tool;
    tool.name = statusToolName;
    // Only an app that isn't running can be helped by the call itself; for any other reason, such
    // as offMessage, the user has to act first.
    const std::string hint =
        reason == notRunningMessage
            ? "Call this tool to start it when the user asks for something on an iPhone, iPad, simulator or "
              "emulator; the device tools then appear."
            : "Tell the user. Call this tool to check again once they have; the device tools then appear.";
    tool.description = "Tolvane's device tools aren't available: " + reason + " " + hint;
    tool.inputSchema = {{"type", "object"}, {"properties", nlohmann::json::object()}};
    return tool;
}

std::vector<MCPClientTool> StdioBridge::fallbackTools(const std::exception_ptr& error) const {
    if (const auto saved = savedToolList(error)) {
        std::vector<MCPClientTool> tools;
        for (const auto& tool : saved->tools) tools.push_back(MCPClientTool::fromJSON(tool));
        return tools;
    }
    return {statusTool(errorText(error))};
}

// Tries twice at most: a failure that a new session may cure drops the client and asks again, and
// whatever fails after that ends in the fallback list. Both attempts connect without leave to
// start the app, since agents list tools without the user having asked for anything.
nlohmann::json StdioBridge::listTools(const std::optional<std::string>& cursor) {
    const auto answer = [&](const std::vector<MCPClientTool>& tools, const std::optional<std::string>& next) {
        // Only a first page is remembered, because checkToolsAfterReconnect() compares it with a
        // first page. Fallback lists are remembered too, so the real tools later count as a
        // change.
        if (!cursor) lastListedTools_.set(tools);
        nlohmann::json page = {{"tools", toolsJSON(tools)}};
        if (next) page["nextCursor"] = *next;
        return page;
    };
    // The fallback has no next cursor, so an agent that was in the middle of paging stops here.
    const auto fallback = [&](const std::exception_ptr& error) { return answer(fallbackTools(error), std::nullopt); };

    std::shared_ptr<MCPClient> client;
    try {
        client = connection_->connectedClient(false);
    } catch (...) {
        return fallback(std::current_exception());
    }
    try {
        auto page = client->listTools(cursor);
        return answer(page.tools, page.nextCursor);
    } catch (const std::exception& error) {
        if (this_task::isCancelled() || !shouldReconnect(error)) return fallback(std::current_exception());
        log_.line(std::string("reconnecting after: ") + error.what());
    }
    // Must come before the next connectedClient(), which would otherwise hand back the same broken
    // client.
    connection_->drop(client);
    try {
        auto page = connection_->connectedClient(false)->listTools(cursor);
        return answer(page.tools, page.nextCursor);
    } catch (...) {
        return fallback(std::current_exception());
    }
}

// Connects with leave to start the app, and turns every failure into a result the agent can read.
// It announces nothing itself: announceWhenReachable(), if still waiting, finds the client made
// here and does so.
nlohmann::json StdioBridge::callStatusTool() {
    try {
        connection_->connectedClient(true);
        const auto reached = connection_->reachedApp();
        const auto settings = connection_->settingsTrouble();
        return {{"content",
                 {{{"type", "text"},
                   {"text", readyText + (reached.empty() ? "" : " " + reached) + (settings ? " " + *settings : "")}}}}};
    } catch (...) {
        return errorResult(errorText(std::current_exception()));
    }
}

nlohmann::json StdioBridge::callTool(const std::string& name, const nlohmann::json& arguments) {
    // Answered here even while the app is connected, because an agent may still hold the list in
    // which this tool stood.
    if (name == statusToolName) return callStatusTool();
    try {
        return connection_->callTool(name, arguments);
    } catch (const std::exception& error) {
        // With a session to the app, its failure is the protocol's to report;
        // without one the agent reads why the app can't be reached.
        if (connection_->hasClient() || this_task::isCancelled()) throw;
        return errorResult(errorText(error));
    }
}

void StdioBridge::announceListChanged() {
    try {
        // Without an id this is a notification, to which no answer comes.
        transport_->send({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
    } catch (...) {
        // Nobody reads our output any more.
    }
}

// An agent that has listed nothing yet has no outdated list and is told nothing. If the new client
// can't list its tools, the agent isn't told either.
void StdioBridge::checkToolsAfterReconnect(const std::shared_ptr<MCPClient>& client) {
    const auto listed = lastListedTools_.get();
    if (!listed) return;
    MCPClientToolPage page;
    try {
        page = client->listTools();
    } catch (...) {
        return;
    }
    // After a fallback of only the status tool, the app's own tools differ and are announced; an
    // app that restarts with the same first page goes unmentioned.
    if (page.tools == *listed) return;
    log_.line("Tolvane came back with other tools: telling the agent");
    announceListChanged();
}

// Tries until there is a client, made here or by a tool call in the meantime, then announces once
// and ends.
void StdioBridge::announceWhenReachable() {
    for (;;) {
        try {
            if (!connection_->hasClient()) connection_->connectedClient(false);
            announceListChanged();
            return;
        } catch (const CancellationError&) {
            // A connection attempt is shared between callers, so this error need not mean that
            // this task was cancelled. Only then does it end; otherwise it tries again after the
            // pause.
            if (this_task::isCancelled()) return;
        } catch (...) {
        }
        try {
            this_task::sleep(options_.announcePause);
        } catch (const CancellationError&) {
            return;
        }
    }
}

// Must be called on a bridge held by a shared pointer, or shared_from_this() throws. Returns once
// the agent's side has ended and the app's session is closed.
void StdioBridge::run() {
    std::optional<MCPClientInitializeResult> startup;
    std::optional<MCPToolList> saved;
    try {
        // Comes before the server is made, because the name, version and instructions it gives the
        // agent are taken from this first contact.
        connection_->connectedClient(false);
        startup = connection_->initializeResult();
    } catch (...) {
        const auto error = std::current_exception();
        saved = savedToolList(error);
        if (saved)
            log_.line("Tolvane isn't running: listing the tools it saved; calling one starts it.");
        else
            log_.line("cannot reach Tolvane: " + errorText(error) + " Listing " + std::string(statusToolName) +
                      " until it can be reached.");
    }

    MCPProtocolServer::Configuration configuration;
    // What the app said comes first, then what it saved, then fixed values: with neither, the
    // agent meets "tolvane" version "0".
    configuration.name = startup ? startup->serverName : saved ? saved->name : "tolvane";
    configuration.version = startup ? startup->serverVersion : saved ? saved->version : "0";
    configuration.title = "Tolvane";
    configuration.instructions = startup && startup->instructions ? *startup->instructions
                                 : saved                          ? saved->instructions
                                                                  : defaultInstructions();
    configuration.toolsListChanged = true;
    MCPProtocolServer server(configuration);

    auto self = shared_from_this();
    server.setToolPageHandler([self](const std::optional<std::string>& cursor) { return self->listTools(cursor); });
    server.setForwardedCallHandler([self](const std::string& name, const nlohmann::json& arguments) {
        return self->callTool(name, arguments);
    });
    server.setInitializeHook([self](const nlohmann::json& clientInfo) {
        // The agent's own name, for the app to tell agents apart.
        const auto name = clientInfo.find("name");
        // A name that is missing or not a string leaves the agent unnamed. The connection tried
        // above came before this, so only later requests can carry the name.
        if (name != clientInfo.end() && name->is_string()) self->agentName_->set(name->get<std::string>());
    });

    Task<> announcement;
    // Needed only when the first contact failed: the agent may then hold a fallback list that the
    // app's tools have to replace.
    if (!startup) announcement = Task<>::detached([self] { self->announceWhenReachable(); }, "tolvane.bridge.announce");

    serveStdio(server, *transport_, [](std::string line) { return MCPCompatibility::sanitizingInitialize(line); });
    server.stop();
    // Cancelled and awaited before the session is closed: a task still running could connect again
    // afterwards and leave a session that nobody ends. Its pause is cut short by the cancellation,
    // so the wait doesn't last a whole one.
    announcement.cancel();
    announcement.wait();
    connection_->closeSession();
}

}  // namespace tolvane::bridge
