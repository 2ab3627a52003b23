// The MCP server switch: one server at a time, started on a worker and
// stopped before the next one listens, with the endpoint file rewritten at
// every change so that the stdio bridge and the command-line tool find it.
#include "appmodel/MCPServerService.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "approvals/ApprovalGate.h"
#include "cli/CLIHost.h"
#include "foundation/Arrivals.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/HTTPConnection.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPErrorInfo.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "platform/BuildInfo.h"
#include "tools/ToolTable.h"

namespace tolvane {

namespace {

// The app's version as agents see it in the server's identity.
std::string mcpServiceVersion() {
    auto version = BuildInfo::current().version;
    return version.empty() ? "0.1" : version;
}

// A server nobody wants any more lets go of its port off the main thread.
void mcpServiceStopInBackground(std::shared_ptr<MCPServer> server) {
    Task<>::detached([server] { server->stop(); }, "tolvane.mcp.stop");
}

// How long the rows of calls that come one after another gather before the
// main thread is woken for them: short for a person watching the activity
// log, long beside the round trip of a call.
constexpr std::chrono::milliseconds activityGathering{10};

// Hands finished calls' rows to `record` on the main thread in the order
// they came, all that came within a moment of the first in one turn of it:
// a wake of the main thread for every call, which the serving thread pays
// before it looks for the agent's next request and the main thread pays
// in a switch each, would pace every agent and the window with them.
std::function<void(MCPActivity)> activityInTurns(std::function<void(const MCPActivity&)> made,
                                                std::function<void(std::vector<MCPActivity>)> record) {
    auto waiting = std::make_shared<Arrivals<MCPActivity>>();
    return [waiting, made = std::move(made), record = std::move(record)](MCPActivity row) {
        // Once the answer is on its way, the agent doesn't wait for its row.
        // Nor do the agents' threads wait for one another to hand theirs on.
        HTTPConnection::afterAnswer([waiting, made, record, row = std::move(row)]() mutable {
            if (made) made(row);
            if (!waiting->put(std::move(row))) return;
            DispatchQueue::global().asyncAfter(activityGathering, [waiting, record] {
                MainQueue::post([waiting, record] {
                    if (auto rows = waiting->takeAll(); !rows.empty()) record(std::move(rows));
                });
            });
        });
    };
}

}  // namespace

MCPServerService::MCPServerService(Needs needs) : needs_(std::move(needs)) {
    writeEndpoint = [this](std::optional<std::uint16_t> listeningPort, const std::string& token, bool enabled) {
        // An agent asking how the app is learns what its user was told of
        // the settings too.
        return MCPEndpointFile::write(listeningPort, token, enabled,
                                      needs_.settingsTrouble ? needs_.settingsTrouble() : std::nullopt);
    };
    writeToolList = [](const MCPToolList& list) { return MCPEndpointFile::write(list); };
}

// A file that couldn't be written (a full disk) leaves agents with an older
// copy naming a port nobody serves, or none: the service says so once and
// writes it again on every tick until it is written.
void MCPServerService::writeMCPEndpoint(bool enabled) {
    if (!writeEndpoint) return;
    endpointEnabled_ = enabled;
    const auto failure = writeEndpoint(mcpListeningPort(), needs_.token(), enabled);
    if (failure == mcpEndpointProblem_.get()) return;
    if (failure) {
        // Said once, and again only when the reason changes, not at every try.
        Log::error(*failure);
        if (!mcpEndpointProblem_.get())
            Log::error(
                "Agents and tolvane-cli can't find Tolvane's MCP server until its endpoint file is written; "
                "trying again every 2 seconds");
    } else {
        Log::info(
            "The MCP endpoint file is written: agents and tolvane-cli can find Tolvane's MCP server again");
    }
    mcpEndpointProblem_.value_.set(failure);
}

void MCPServerService::retryMCPEndpoint() {
    if (mcpEndpointProblem_.get()) writeMCPEndpoint(endpointEnabled_);
    if (unwrittenToolList_) writeMCPToolList(unwrittenToolList_);
}

// The tool list agents read while the app doesn't run, kept like the
// endpoint file: tried again on every tick until it is written.
void MCPServerService::writeMCPToolList(std::shared_ptr<const MCPToolList> list) {
    if (!writeToolList) return;
    const auto failure = writeToolList(*list);
    unwrittenToolList_ = failure ? std::move(list) : nullptr;
    if (failure == toolListProblem_) return;
    if (failure)
        Log::error(*failure + "; trying again every 2 seconds");
    else
        Log::info("The MCP tool list is written beside the endpoint file");
    toolListProblem_ = failure;
}

// The port only while a server serves on it: a client that reads the file
// sends the token there, and before our server listens, or after it let
// go, the port may be anyone's.
std::optional<std::uint16_t> MCPServerService::mcpListeningPort() const {
    if (const auto serving = mcpServer_.get()) return serving->port();
    return std::nullopt;
}

void MCPServerService::updateMCPServer() {
    if (!needs_.started() || needs_.quitting()) return;
    if (mcpWanted()) {
        if (!mcpServer_.get() && !starting_) startMCPServer();
        return;
    }
    stopMCPServer();
    mcpError_.value_.set(std::nullopt);
}

void MCPServerService::startMCPServer() {
    auto server = MCPServer::create(needs_.port(), needs_.token(), "tolvane", mcpServiceVersion(),
                                    TolvaneTools::instructions());
    if (const auto host = needs_.agentHost()) TolvaneTools::registerTools(server, host);

    std::weak_ptr<MCPServerService*> weak = self_;
    std::weak_ptr<MCPServer> weakServer = server;
    // What the gate reads is fixed for the model's life, so the server's
    // calls share one gate made here rather than each making its own on the
    // main thread; once the model is gone every call may run, as before.
    auto gate = std::make_shared<const ApprovalGate>(needs_.approvalGate());
    server->toolGate = [weak, gate](const ApprovalQuestion& question) -> std::optional<std::string> {
        if (weak.expired()) return std::nullopt;
        return gate->authorize(question, false);
    };
    server->onActivity = activityInTurns(needs_.rowMade ? needs_.rowMade() : nullptr, [weak](std::vector<MCPActivity> rows) {
        if (auto self = weak.lock())
            for (auto& row : rows) (*self)->needs_.record(std::move(row));
    });
    server->onAgentConnected = [weak](const std::string& client) {
        MainQueue::post([weak, client] {
            auto self = weak.lock();
            if (self && (*self)->needs_.agentConnected) (*self)->needs_.agentConnected(client);
        });
    };
    server->onFailure = [weak, weakServer](std::exception_ptr error) {
        MainQueue::post([weak, weakServer, error] {
            auto self = weak.lock();
            auto failed = weakServer.lock();
            if (self && failed) (*self)->mcpServerFailed(failed, error);
        });
    };

    starting_ = server;
    writeMCPEndpoint(mcpWanted());

    Task<> previousStop = stopTask_;
    startTask_ = Task<>::detached(
        [weak, server, previousStop] {
            std::exception_ptr failure;
            try {
                previousStop.wait();
                this_task::checkCancellation();
                server->start();
            } catch (...) {
                failure = std::current_exception();
            }
            MainQueue::post([weak, server, failure] {
                auto self = weak.lock();
                if (failure) {
                    if (self) (*self)->mcpStartFailed(server, failure);
                } else if (self) {
                    (*self)->mcpStartSucceeded(server);
                } else {
                    mcpServiceStopInBackground(server);
                }
            });
        },
        "tolvane.mcp.start");
}

void MCPServerService::mcpStartSucceeded(const std::shared_ptr<MCPServer>& server) {
    if (starting_ != server || !mcpWanted() || needs_.quitting()) {
        mcpServiceStopInBackground(server);
        return;
    }
    starting_ = nullptr;
    startTask_ = {};
    mcpServer_.value_.set(server);
    mcpError_.value_.set(std::nullopt);
    writeMCPToolList(std::make_shared<const MCPToolList>(server->toolList()));
    writeMCPEndpoint(mcpWanted());
}

void MCPServerService::mcpStartFailed(const std::shared_ptr<MCPServer>& server, std::exception_ptr error) {
    if (starting_ != server) return;
    starting_ = nullptr;
    startTask_ = {};
    const auto reason = displayDescription(error);
    Log::error("MCP server could not start on port " + std::to_string(needs_.port()) + ": " + reason);
    mcpError_.value_.set(Localization::lookup(LocalizedString("MCP server could not start on port %@: %@",
                                                              {std::to_string(needs_.port()), reason})));
    // Nothing answers at the advertised address: a client that read
    // "enabled" would wait for a server that never comes.
    writeMCPEndpoint(false);
}

void MCPServerService::mcpServerFailed(const std::shared_ptr<MCPServer>& server, std::exception_ptr error) {
    if (mcpServer_.get() != server && starting_ != server) return;
    stopMCPServer();
    const auto reason = displayDescription(error);
    Log::error("MCP server failed: " + reason);
    mcpError_.value_.set(Localization::lookup(LocalizedString("MCP server failed: %@", {reason})));
    writeMCPEndpoint(false);
}

void MCPServerService::stopMCPServer(std::function<void()> stopped) {
    // A start already binding isn't held up by the cancel: the server is
    // stopped once its start is over, or it would listen on after its stop
    // and keep the next server off the port.
    Task<> startTask = std::exchange(startTask_, {});
    startTask.cancel();
    Task<> previous = stopTask_;
    auto starting = std::exchange(starting_, nullptr);
    auto serving = mcpServer_.get();
    // Told in every case, even when no server was serving.
    mcpServer_.value_.modify([](std::shared_ptr<MCPServer>& current) { current = nullptr; });
    // What an agent whose call is cut short reads as its answer.
    std::string why =
        needs_.quitting()
            ? "Tolvane is quitting: this call was stopped before it finished. Call it again once "
              "Tolvane runs again."
            : "Tolvane's MCP server stopped: this call was stopped before it finished.";
    stopTask_ = Task<>::detached(
        [previous, startTask, starting, serving, stopped = std::move(stopped), why = std::move(why)] {
            previous.wait();
            startTask.wait();
            if (starting) starting->stop();
            if (serving) serving->stop(why);
            if (stopped) MainQueue::post(stopped);
        },
        "tolvane.mcp.stop");
    // A quitting app serves no more, whatever the setting says.
    writeMCPEndpoint(mcpWanted() && !needs_.quitting());
}

void MCPServerService::newMCPToken() {
    try {
        std::error_code ignored;
        std::filesystem::remove(MCPEndpointFile::url(), ignored);
    } catch (const std::exception&) {
        // A file that can't be found or removed still gets a new token below.
    }
    auto token = MCPEndpointFile::loadOrCreateToken();
    needs_.storeToken(token);
    if (mcpServer_.get()) mcpServer_.get()->rotateToken(token);
    if (starting_) starting_->rotateToken(token);
    writeMCPEndpoint(mcpWanted());
}

// A run on a port the system picks names the one it got once it serves.
std::string MCPServerService::mcpURL() const {
    return MCPEndpointFile::endpointURL(mcpListeningPort().value_or(needs_.port()));
}

CLIMCPStatus MCPServerService::mcpStatus() const {
    CLIMCPStatus status;
    status.enabled = mcpWanted();
    status.running = mcpServer_.get() != nullptr;
    // The port the server got when the system picked it for this run.
    status.port = mcpListeningPort().value_or(needs_.port());
    status.url = mcpURL();
    status.error = mcpError_.get();
    return status;
}

void MCPServerService::setMCPEnabled(bool value) {
    if (value != needs_.enabled()) needs_.setEnabled(value);
}

}  // namespace tolvane
