#pragma once
// The app's MCP endpoint: an HTTP/1.1 server on 127.0.0.1 and one TCP port.
// "/health" answers anyone; "/mcp" takes MCP traffic with the bearer token
// and hands it to one session per client, opened by an initialize request
// and found again by its "Mcp-Session-Id" header.
//
//   auto server = MCPServer::create(port, token, "tolvane", version, instructions);
//   server->registerTool(tool);
//   server->start();   // blocks until the listener is ready; throws
//   ...
//   server->stop();    // blocks until the listener and every connection are gone
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "mcp/HTTPConnection.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPDefaultPort.h"
#include "mcp/MCPServerTools.h"
#include "mcp/MCPSession.h"
#include "mcp/ToolDispatch.h"

namespace tolvane {

class HTTPBodyBudget;
class HTTPServerListener;
class IOQueue;
struct MCPActivity;
class StreamableHTTPTransport;
struct MCPToolList;

class MCPServer : public std::enable_shared_from_this<MCPServer> {
  public:
    static constexpr std::uint16_t defaultPort = defaultMCPPort;
    // A key a client keeps for its whole life, so that its agent state
    // outlives one MCP session, and the agent's name as the client knows it.
    static constexpr const char* clientHeader = "X-Tolvane-Client";
    static constexpr const char* agentHeader = "X-Tolvane-Agent";
    // The tool output one session may answer before the client must open a
    // new session.
    static constexpr std::int64_t defaultSessionByteBudget = 33'554'432;

    // Nothing is opened yet. Port 0 lets the system pick a free port at start.
    static std::shared_ptr<MCPServer> create(std::uint16_t port, std::string token, std::string name,
                                             std::string version, std::string instructions);
    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    // The port given at creation, or the one the system picked once started.
    std::uint16_t port() const;
    const std::string& serverName() const { return serverName_; }
    const std::string& version() const { return version_; }
    const std::string& instructions() const { return instructions_; }

    std::string token() const;
    // The next request is checked against the new token; sessions stay.
    void rotateToken(std::string token);
    std::size_t sessionCount() const;
    // Tool calls running now, in every session.
    std::int64_t toolCallsRunning() const;
    // The tool output each session opened from now on may answer;
    // defaultSessionByteBudget unless set. Sessions already open keep theirs.
    void setSessionByteBudget(std::int64_t bytes);
    // The most connections held open at once; at the limit a new connection
    // takes the place of the earliest one that never showed the token, or is
    // closed unanswered when every one has shown it: an agent's connection
    // is never let go for a newcomer. defaultConnectionLimit unless set (and
    // never more than the process's open-file limit leaves room for).
    void setConnectionLimit(std::size_t connections);
    static constexpr std::size_t defaultConnectionLimit = 2'048;
    // The bytes of request bodies all connections together may hold while
    // they are read and answered, counted as they arrive; a request whose
    // body's bytes don't fit in what is left is refused with 413, the rest
    // of it unread. Two bodies of the largest size fit.
    // defaultRequestBodyBudget unless set.
    void setRequestBodyBudget(std::size_t bytes);
    static constexpr std::size_t defaultRequestBodyBudget = 67'108'864;
    // The most JSON values (JsonText::values) a request body may hold; one
    // with more is refused with 413 before it is read. Each costs its
    // reading some tens to a few hundred bytes, so this many cost no more
    // than about as much as the idle app.
    static constexpr std::size_t maxRequestBodyValues = 524'288;
    // How long a body's bytes may stop coming once its head is read before
    // its connection is closed and what it held given back; applies to
    // every connection at once. defaultRequestBodyStallSeconds unless set.
    void setRequestBodyStallSeconds(double seconds);
    static constexpr double defaultRequestBodyStallSeconds = 10;
    // The most sessions open at once; an initialize beyond it takes the
    // place of the session idle longest that runs no call, and is refused
    // with 503 only while every session runs one. defaultSessionLimit
    // unless set.
    void setSessionLimit(std::size_t sessions);
    static constexpr std::size_t defaultSessionLimit = 256;

    // Told when the listener fails after it was ready, on the socket queue.
    // Install before start().
    std::function<void(std::exception_ptr)> onFailure;
    // Asked before a tool runs; an answered text refuses the call. Called on
    // the thread of the call. Install before start().
    ToolDispatcher::ToolGate toolGate;
    // Told once per agent with the name it first gives itself, on the thread
    // of the request that named it; when it throws while a session opens, the
    // session fails to start. Install before start().
    std::function<void(const std::string&)> onAgentConnected;
    // Told of every call that reached the gate (refused, failed or done) once
    // it has finished, with its activity row, on the thread of the call;
    // calls of unknown tools and calls with rejected arguments are not
    // told. Install before start().
    std::function<void(MCPActivity)> onActivity;
    // Told of each POST body as it is read as JSON, with its size, on the
    // thread of its request: a body large in bytes or in values is told in
    // its turn, which it holds until its read is over. For tests; install
    // before start().
    std::function<void(std::size_t bytes)> onBodyRead;
    // The bodies large in bytes or in values waiting now for their turn to
    // be read as JSON.
    std::size_t largeBodiesWaiting() const { return largeReadsWaiting_; }
    // The bytes of request bodies the budget holds now.
    std::size_t requestBodyBytesHeld() const;
    // Waits until no connection is answering a request, each answer's end
    // noted and with it the start of the wait for that connection's next
    // head, or until the deadline; true when none is. For tests.
    bool waitUntilAnswered(std::chrono::steady_clock::time_point deadline) const;

    // Opens the listener and returns once it is ready. Throws the listener's
    // error (a std::system_error, e.g. when the port is taken), a
    // CancellationError when the calling task is cancelled, or TolvaneError
    // "MCP server is already started".
    void start();
    // Closes the listener, every connection and every session, and returns
    // once the listener has reported that it is cancelled and every
    // connection has closed. Harmless on a server that never started. The
    // server can be started again afterwards. With `callsEndedBecause`, the
    // tool calls still running are cancelled first and answered with it as
    // their JSON-RPC error (and a request that comes meanwhile is refused
    // with it), so an agent learns why; a call that doesn't end within
    // stopAnswerGrace is cut off with its connection.
    void stop(std::optional<std::string> callsEndedBecause = std::nullopt);
    static constexpr std::chrono::milliseconds stopAnswerGrace{2000};

    // Every tool call, from a session, the command-line tool or a batch
    // step, goes this way. Never throws. Arguments handed over with
    // std::move are not copied.
    MCPCallOutcome callTool(const std::string& name, nlohmann::json arguments,
                            std::shared_ptr<MCPCall> call = nullptr) const;
    // The tool's checked and normalised arguments, without running it, so
    // that a batch can check all its steps first. Throws TolvaneError "no
    // tool named …" for a tool that isn't registered, and the argument
    // check's error.
    nlohmann::json resolveArguments(const std::string& name, const nlohmann::json& arguments) const;
    // Tool handlers running now in the whole process.
    static int toolsRunning() { return ToolDispatcher::toolsRunning(); }

    void registerTool(const MCPTool& tool);
    // The registered tool of that name; nothing for an unknown name.
    std::shared_ptr<const MCPTool> tool(std::string_view name) const;
    std::vector<std::string> toolNames() const;
    MCPToolList toolList() const;

  private:
    MCPServer(std::uint16_t port, std::string token, std::string name, std::string version,
              std::string instructions);
    // Ends every session and the sweeper once the listener has closed.
    void listenerClosed();
    void sweep();
    // Makes the finished call's activity row, logs it and hands it to onActivity.
    void record(const MCPFinishedCall& finished) const;
    HTTPConnection::Reply route(HTTPRequest& request);
    // The answer that refuses a request by its head alone: a Host or Origin
    // that is not this machine's loopback, or no valid token on the MCP route
    // (`tokenShown`: what bearsToken found of this head).
    std::optional<HTTPConnection::Reply> refusal(const HTTPRequest& head, bool tokenShown) const;
    // Whether the head carries the current token.
    bool bearsToken(const HTTPRequest& head) const;
    HTTPConnection::Reply openSession(const HTTPRequest& request, nlohmann::json&& message);
    SessionStore::Entry makeSession(const std::string& id, const std::shared_ptr<MCPAgent>& agent);

    const std::uint16_t configuredPort_;
    const std::string serverName_;
    const std::string version_;
    const std::string instructions_;
    const std::shared_ptr<IOQueue> queue_;
    MCPServerTools tools_;
    const ToolDispatcher dispatcher_;
    SessionStore sessions_;
    std::atomic<std::int64_t> sessionByteBudget_{defaultSessionByteBudget};
    std::atomic<std::size_t> sessionLimit_{defaultSessionLimit};
    const std::shared_ptr<HTTPBodyBudget> bodyBudget_;
    // Agents outlive sessions and restarts.
    Protected<MCPAgentMap> agents_;
    // Held while a large body is read as JSON (route()), and the bodies
    // waiting for it.
    std::mutex largeRead_;
    std::atomic<std::size_t> largeReadsWaiting_{0};

    std::shared_ptr<HTTPServerListener> http_;  // made by create()

    mutable std::mutex mutex_;
    std::string bearer_;
    // From start() until the listener closes: sessions may open.
    bool listening_ = false;
    // Set while a stop answers the calls it ends; cleared by start().
    std::optional<std::string> stoppingBecause_;
    // The periodic removal of idle sessions and long-unused agents while
    // the server runs.
    Task<> sweeper_;
};

}  // namespace tolvane
