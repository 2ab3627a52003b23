#include "mcp/MCPClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPClientError.h"
#include "mcp/MCPClientEventStream.h"
#include "mcp/MCPClientHTTPTransport.h"
#include "mcp/MCPProtocolTypes.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTool.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane {

void PrintTo(const MCPClientEventStream::Event& event, std::ostream* out) {
    *out << "{" << event.type << ", \"" << event.data << "\", id \"" << event.lastEventId << "\"}";
}

namespace {

using nlohmann::json;
using namespace std::string_literals;
using Event = MCPClientEventStream::Event;

// --- The event stream ---------------------------------------------------

struct StreamCase {
    std::string name;
    std::string bytes;
    std::vector<Event> events;
    std::optional<std::uint64_t> retry;
};

std::vector<Event> feedInPieces(const std::string& bytes, const std::vector<std::size_t>& cuts,
                                MCPClientEventStream& stream) {
    std::vector<Event> events;
    std::size_t from = 0;
    auto cutsThenEnd = cuts;
    cutsThenEnd.push_back(bytes.size());
    for (const auto cut : cutsThenEnd) {
        for (auto& event : stream.feed(std::string_view(bytes).substr(from, cut - from))) events.push_back(event);
        from = cut;
    }
    return events;
}

TEST(MCPClientEventStreamTest, YieldsTheSameEventsWhereverTheBytesAreCut) {
    const std::vector<StreamCase> cases{
        {"plain message", "event: message\ndata: {\"id\":1}\n\n", {{"message", "{\"id\":1}", ""}}, {}},
        {"data lines joined, CRLF endings, one leading space dropped",
         "data: a\r\ndata:b\r\ndata:  c\r\n\r\n",
         {{"message", "a\nb\n c", ""}},
         {}},
        {"CR alone ends lines", "event: note\rdata: x\r\r", {{"note", "x", ""}}, {}},
        {"comments, unknown fields, a field without colon",
         ": keep-alive\nfoo: bar\ndata\n\n",
         {{"message", "", ""}},
         {}},
        {"ids carry over; an id with NUL is ignored; a bare id clears it",
         "id: 7\ndata: a\n\ndata: b\n\nid: 8\0x\ndata: c\n\nid\ndata: d\n\n"s,
         {{"message", "a", "7"}, {"message", "b", "7"}, {"message", "c", "7"}, {"message", "d", ""}},
         {}},
        {"an event without data is not dispatched and forgets its type",
         "event: ping\n\ndata: x\n\n",
         {{"message", "x", ""}},
         {}},
        {"byte order mark at the start only",
         "\xEF\xBB\xBF" "data: x\xEF\xBB\xBF\n\n",
         {{"message", "x\xEF\xBB\xBF", ""}},
         {}},
        {"an event cut off by the end is dropped", "data: done\n\ndata: partial\n", {{"message", "done", ""}}, {}},
        {"retry takes digits only", "retry: 1500\nretry: 15x\ndata: r\n\n", {{"message", "r", ""}}, 1500},
    };
    for (const auto& c : cases) {
        {
            MCPClientEventStream stream;
            EXPECT_EQ(feedInPieces(c.bytes, {}, stream), c.events) << c.name;
            EXPECT_EQ(stream.retry(), c.retry) << c.name;
        }
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            MCPClientEventStream stream;
            EXPECT_EQ(feedInPieces(c.bytes, {cut}, stream), c.events) << c.name << ", cut at " << cut;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t at = 1; at < c.bytes.size(); ++at) everyByte.push_back(at);
        MCPClientEventStream stream;
        EXPECT_EQ(feedInPieces(c.bytes, everyByte, stream), c.events) << c.name << ", byte by byte";
    }
}

// --- Against the app's MCP server -----------------------------------------

const std::string token = "f00dfeedcafe4242";

class MCPClientServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = MCPServer::create(0, token, "tolvane", "9.8", "Use the tools.");
        server->registerTool(MCPTool("echo", "Says the text back.", {{"text", {{"type", "string"}}}}, {"text"}, {},
                                     false, [](const json& arguments) {
                                         return std::vector<MCPContent>{MCPContent::makeText(
                                             "echo: " + arguments.at("text").get<std::string>())};
                                     }));
        server->registerTool(MCPTool("fail", "Always fails.", json::object(), {}, {}, false,
                                     [](const json&) -> std::vector<MCPContent> {
                                         throw TolvaneError(std::string("The device is not connected."));
                                     }));
        server->onAgentConnected = [this](const std::string& name) {
            std::lock_guard guard(mutex);
            agents.push_back(name);
        };
        server->start();
    }
    void TearDown() override { server->stop(); }

    std::shared_ptr<MCPClientHTTPTransport> transport(const std::string& bearer = token,
                                                      MCPClientHTTPTransport::Headers more = {},
                                                      std::function<bool()> checkServer = {}) {
        MCPClientHTTPTransport::Options options;
        options.checkServer = std::move(checkServer);
        options.url = "http://127.0.0.1:" + std::to_string(server->port()) + "/mcp";
        options.timeout = std::chrono::seconds(20);
        options.requestHeaders = [bearer, more] {
            MCPClientHTTPTransport::Headers headers{{"Authorization", "Bearer " + bearer},
                                                    {"X-Tolvane-Client", "client-key"},
                                                    {"X-Tolvane-Agent", "agent-x"}};
            headers.insert(headers.end(), more.begin(), more.end());
            return headers;
        };
        return std::make_shared<MCPClientHTTPTransport>(options);
    }

    // DELETE as another program would send it, past the transport.
    long deleteSession(const std::string& session) {
        CURL* easy = curl_easy_init();
        const auto url = "http://127.0.0.1:" + std::to_string(server->port()) + "/mcp";
        curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
        headers = curl_slist_append(headers, ("Mcp-Session-Id: " + session).c_str());
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        return status;
    }

    std::shared_ptr<MCPServer> server;
    std::mutex mutex;
    std::vector<std::string> agents;
};

// Requests go on the connection the first one opened, and the server check
// runs once for it; a new connection is checked again, and a check that
// says no stops its request before anything is sent.
TEST_F(MCPClientServerTest, RequestsKeepTheirCheckedConnection) {
    std::atomic<int> checks{0};
    std::atomic<bool> allowed{true};
    const auto check = [&] {
        ++checks;
        return allowed.load();
    };
    MCPClient client(transport(token, {}, check), {"tolvane", "0.1.0", ""});
    client.initialize();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.callTool("echo", {{"text", "hi"}}).content.at(0).at("text"), "echo: hi");
    EXPECT_EQ(checks, 1);

    allowed = false;
    MCPClient other(transport(token, {}, check), {"tolvane", "0.1.0", ""});
    EXPECT_THROW(other.initialize(), MCPClientError);
    EXPECT_EQ(checks, 2);
}

template <class F>
MCPClientError clientError(F&& body) {
    try {
        body();
    } catch (const MCPClientError& error) {
        return error;
    }
    ADD_FAILURE() << "no MCPClientError";
    return {MCPClientError::Kind::network, "none"};
}

TEST_F(MCPClientServerTest, HandshakeToolsAndTheEndOfTheSession) {
    auto http = transport();
    MCPClient client(http, {"tolvane", "0.1.0", ""});
    EXPECT_EQ(clientError([&] { client.listTools(); }).what(), std::string("Client connection not initialized"));

    const auto answer = client.initialize();
    EXPECT_EQ(answer.protocolVersion, mcpLatestProtocolVersion());
    EXPECT_EQ(answer.serverName, "tolvane");
    EXPECT_EQ(answer.serverVersion, "9.8");
    EXPECT_EQ(answer.serverTitle, "Tolvane");
    EXPECT_EQ(answer.instructions, "Use the tools.");
    EXPECT_EQ(client.initializeResult(), answer);
    const auto session = http->sessionId();
    ASSERT_TRUE(session);
    EXPECT_EQ(http->protocolVersion(), mcpLatestProtocolVersion());
    EXPECT_EQ(server->sessionCount(), 1u);

    const auto tools = client.listAllTools();
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].name, "echo");
    EXPECT_EQ(tools[0].description, "Says the text back.");
    EXPECT_EQ(tools[0].inputSchema["required"], json::array({"text"}));
    EXPECT_EQ(tools[1].name, "fail");

    client.ping();
    const auto echoed = client.callTool("echo", {{"text", "hi"}});
    EXPECT_EQ(json(echoed.content), json::array({{{"type", "text"}, {"text", "echo: hi"}}}));
    EXPECT_FALSE(echoed.isError);
    const auto failed = client.callTool("fail", nullptr);
    EXPECT_TRUE(failed.isError);
    EXPECT_EQ(failed.content[0]["text"], "Error: The device is not connected.");
    EXPECT_EQ((*failed.structuredContent)["error"]["code"], "failed");
    const auto unknown = client.callTool("nope", json::object());
    EXPECT_TRUE(unknown.isError);
    EXPECT_EQ((*unknown.structuredContent)["error"]["code"], "unknownTool");
    {
        // The caller's headers went with the requests.
        std::lock_guard guard(mutex);
        EXPECT_EQ(agents, std::vector<std::string>{"agent-x"});
    }

    // The session ended elsewhere: the next request finds it expired, and
    // the transport forgets it.
    EXPECT_EQ(deleteSession(*session), 200);
    EXPECT_EQ(server->sessionCount(), 0u);
    const auto expired = clientError([&] { client.callTool("echo", {{"text", "again"}}); });
    EXPECT_EQ(expired.kind(), MCPClientError::Kind::sessionExpired);
    EXPECT_EQ(expired.what(), std::string("Session expired"));
    EXPECT_EQ(expired.error().code, -32603);
    EXPECT_EQ(expired.httpStatus(), 404);
    EXPECT_NE(expired.body().find("Session not found or expired"), std::string::npos) << expired.body();
    EXPECT_EQ(http->sessionId(), std::nullopt);
}

TEST_F(MCPClientServerTest, TerminatingTheSessionDeletesItOnTheServer) {
    auto http = transport();
    MCPClient client(http, {"tolvane", "0.1.0", ""});
    client.initialize();
    ASSERT_EQ(server->sessionCount(), 1u);
    http->terminateSession();
    EXPECT_EQ(server->sessionCount(), 0u);
    EXPECT_EQ(http->sessionId(), std::nullopt);
    http->terminateSession();  // nothing left to end

    // A new handshake on the same transport opens a new session.
    MCPClient again(http, {"tolvane", "0.1.0", ""});
    again.initialize();
    EXPECT_EQ(server->sessionCount(), 1u);
    EXPECT_TRUE(http->sessionId());
}

TEST_F(MCPClientServerTest, AnswersReadAlikeAsJSONAndAsEventStream) {
    // The server answers with an event stream only to a client that accepts
    // nothing else.
    std::vector<std::pair<json, MCPClientCallResult>> outcomes;
    for (const auto& accept : {std::string(), std::string("text/event-stream")}) {
        MCPClientHTTPTransport::Headers more;
        if (!accept.empty()) more.emplace_back("accept", accept);
        MCPClient client(transport(token, more), {"tolvane", "0.1.0", ""});
        client.initialize();
        json names = json::array();
        for (const auto& tool : client.listAllTools()) names.push_back(tool.json());
        outcomes.emplace_back(names, client.callTool("echo", {{"text", "both"}}));
        EXPECT_EQ(outcomes.back().second.content[0]["text"], "echo: both") << accept;
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
}

TEST_F(MCPClientServerTest, AWrongTokenIsAnAuthenticationError) {
    MCPClient client(transport("not-the-token"), {"tolvane", "0.1.0", ""});
    const auto refused = clientError([&] { client.initialize(); });
    EXPECT_EQ(refused.kind(), MCPClientError::Kind::httpStatus);
    EXPECT_EQ(refused.httpStatus(), 401);
    EXPECT_EQ(refused.what(), std::string("Authentication required"));
    EXPECT_NE(refused.body().find("Unauthorized: missing or invalid bearer token"), std::string::npos);
    EXPECT_EQ(client.initializeResult(), std::nullopt);
    EXPECT_EQ(server->sessionCount(), 0u);
}

// --- Against a scripted HTTP server --------------------------------------

struct Exchange {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    std::string header(const std::string& name) const {
        const auto found = headers.find(text::lowercased(name));
        return found == headers.end() ? std::string() : found->second;
    }
    bool has(const std::string& name) const { return headers.count(text::lowercased(name)) > 0; }
    json message() const { return json::parse(body); }
};

// An HTTP/1.1 server on 127.0.0.1 that reads one request per connection and
// writes the pieces its handler gives, one by one; then it closes the
// connection, or holds it open until the server goes.
class ScriptedHTTPServer {
  public:
    struct Reply {
        std::vector<std::string> pieces;
        bool hold = false;
    };
    using Handler = std::function<Reply(const Exchange&)>;

    explicit ScriptedHTTPServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::system_error(errno, std::generic_category(), "listen");
        port_ = ntohs(address.sin_port);
        acceptor_ = tolvane::testing::EndingThread([this] { acceptLoop(); });
    }
    ~ScriptedHTTPServer() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        std::vector<tolvane::testing::EndingThread> connections;
        {
            std::lock_guard guard(mutex_);
            connections.swap(connections_);
        }
        for (auto& connection : connections) connection.join();
        ::close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

    std::vector<Exchange> exchanges() const {
        std::lock_guard guard(mutex_);
        return exchanges_;
    }
    // The latest request that pred accepts, waited for up to a minute.
    std::optional<Exchange> awaitExchange(const std::function<bool(const Exchange&)>& pred) const {
        std::unique_lock lock(mutex_);
        std::optional<Exchange> found;
        changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& exchange : exchanges_)
                if (pred(exchange)) found = exchange;
            return found.has_value();
        });
        return found;
    }

  private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard guard(mutex_);
            if (fd < 0) {
                if (stopping_ || errno != EINTR) return;
                continue;
            }
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string received;
        char chunk[4096];
        auto fill = [&](auto done) {
            while (!done()) {
                const auto count = ::recv(fd, chunk, sizeof chunk, 0);
                if (count <= 0) return false;
                received.append(chunk, static_cast<std::size_t>(count));
            }
            return true;
        };
        if (!fill([&] { return received.find("\r\n\r\n") != std::string::npos; })) return (void)::close(fd);
        const auto headEnd = received.find("\r\n\r\n");
        Exchange exchange;
        std::size_t lineEnd = received.find("\r\n");
        const auto requestLine = received.substr(0, lineEnd);
        exchange.method = requestLine.substr(0, requestLine.find(' '));
        exchange.path = requestLine.substr(requestLine.find(' ') + 1, requestLine.rfind(' ') - requestLine.find(' ') - 1);
        while (lineEnd < headEnd) {
            const auto start = lineEnd + 2;
            lineEnd = received.find("\r\n", start);
            const auto line = received.substr(start, lineEnd - start);
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                exchange.headers[text::lowercased(line.substr(0, colon))] = text::trimmed(line.substr(colon + 1));
        }
        const auto length = exchange.has("Content-Length") ? std::stoul(exchange.header("Content-Length")) : 0;
        if (!fill([&] { return received.size() >= headEnd + 4 + length; })) return (void)::close(fd);
        exchange.body = received.substr(headEnd + 4, length);
        {
            std::lock_guard guard(mutex_);
            exchanges_.push_back(exchange);
        }
        changed_.notify_all();

        const auto reply = handler_(exchange);
        for (const auto& piece : reply.pieces) ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (reply.hold) {
            std::unique_lock lock(mutex_);
            tolvane::testing::waitOn(changed_, lock, [&] { return stopping_; });
        }
        ::close(fd);
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    tolvane::testing::EndingThread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<Exchange> exchanges_;
    std::vector<tolvane::testing::EndingThread> connections_;
};

using Reply = ScriptedHTTPServer::Reply;

Reply answer(int status, const std::string& body, const std::string& type = "application/json",
             const std::string& moreHeaders = {}) {
    return {{fmt::format("HTTP/1.1 {} Status\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}",
                         status, type, body.size(), moreHeaders, body)}};
}

Reply accepted() { return {{"HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}}; }

std::string streamHead() { return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"; }

std::string event(const json& message) { return "event: message\ndata: " + message.dump() + "\n\n"; }

json result(const json& id, json value) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}}; }

json initializeResult(const std::string& version = mcpLatestProtocolVersion()) {
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", json::object()}}},
            {"serverInfo", {{"name", "scripted"}, {"version", "2"}}}};
}

// Initialize answered with session "s-1"; notifications and responses
// accepted; DELETE refused (405); every other request answered by `rest`.
ScriptedHTTPServer::Handler mcpServer(std::function<Reply(const Exchange&, const json& message)> rest) {
    return [rest](const Exchange& exchange) -> Reply {
        if (exchange.method != "POST") return answer(405, "");
        const auto message = exchange.message();
        if (!message.contains("id") || !message.contains("method")) return accepted();
        if (message["method"] == "initialize")
            return answer(200, result(message["id"], initializeResult()).dump(), "application/json",
                          "Mcp-Session-Id: s-1\r\n");
        return rest(exchange, message);
    };
}

MCPClientHTTPTransport::Options optionsFor(const ScriptedHTTPServer& server) {
    MCPClientHTTPTransport::Options options;
    options.url = server.url();
    options.timeout = std::chrono::seconds(20);
    return options;
}

TEST(MCPClientHTTPTest, EventStreamCarriesServerMessagesBeforeTheAnswer) {
    const json tool = {{"name", "t"},
                       {"title", "T"},
                       {"inputSchema", {{"type", "object"}}},
                       {"outputSchema", {{"type", "object"}}},
                       {"annotations", {{"readOnlyHint", true}}}};
    ScriptedHTTPServer server(mcpServer([&](const Exchange&, const json& message) -> Reply {
        const auto id = message["id"];
        if (message["method"] == "tools/list") return answer(200, result(id, {{"tools", json::array({tool})}}).dump());
        // A comment, a notification and a request of the server's come
        // first; the answer arrives cut up, and the stream stays open after.
        const auto response = event(result(id, {{"content", json::array({{{"type", "text"}, {"text", "done"}}})}}));
        return {{streamHead(), ": warming up\n\n",
                 event({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progress", 1}}}}),
                 event({{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", "ping"}}), response.substr(0, 30),
                 response.substr(30)},
                true};
    }));
    auto options = optionsFor(server);
    options.requestHeaders = [] {
        return MCPClientHTTPTransport::Headers{{"Authorization", "Bearer t0k"}, {"X-Tolvane-Agent", "evil\r\nX-Injected: 1"}};
    };
    auto http = std::make_shared<MCPClientHTTPTransport>(options);
    MCPClient client(http, {"tolvane", "0.1.0", "Tolvane Bridge"});
    std::mutex mutex;
    std::vector<json> notifications;
    client.setNotificationHandler([&](const JSONRPCMessage& message) {
        std::lock_guard guard(mutex);
        notifications.push_back(message.json());
    });

    client.initialize();
    const auto page = client.listTools();
    ASSERT_EQ(page.tools.size(), 1u);
    EXPECT_EQ(page.tools[0].json(), tool);
    EXPECT_EQ(page.nextCursor, std::nullopt);

    const auto called = client.callTool("t", nullptr);
    EXPECT_EQ(called.content[0]["text"], "done");
    {
        std::lock_guard guard(mutex);
        ASSERT_EQ(notifications.size(), 1u);
        EXPECT_EQ(notifications[0]["method"], "notifications/progress");
    }
    // The server's ping is answered on a request of its own.
    const auto pong = server.awaitExchange([](const Exchange& e) { return e.body.find("srv-1") != std::string::npos; });
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->message(), result("srv-1", json::object()));

    const auto exchanges = server.exchanges();
    ASSERT_GE(exchanges.size(), 4u);
    const auto& opening = exchanges[0];
    EXPECT_EQ(opening.message()["method"], "initialize");
    EXPECT_EQ(opening.message()["params"],
              (json{{"protocolVersion", "2025-06-18"},
                    {"capabilities", json::object()},
                    {"clientInfo", {{"name", "tolvane"}, {"version", "0.1.0"}, {"title", "Tolvane Bridge"}}}}));
    EXPECT_FALSE(opening.has("Mcp-Session-Id"));
    EXPECT_FALSE(opening.has("MCP-Protocol-Version"));
    EXPECT_EQ(exchanges[1].message()["method"], "notifications/initialized");
    for (const auto& exchange : exchanges) {
        EXPECT_EQ(exchange.method, "POST");
        EXPECT_EQ(exchange.path, "/mcp");
        EXPECT_EQ(exchange.header("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(exchange.header("Content-Type"), "application/json");
        EXPECT_EQ(exchange.header("Authorization"), "Bearer t0k");
        // A line break in a header value cannot start a header of its own.
        EXPECT_EQ(exchange.header("X-Tolvane-Agent"), "evil  X-Injected: 1");
        EXPECT_FALSE(exchange.has("X-Injected"));
        if (&exchange == &opening) continue;
        EXPECT_EQ(exchange.header("Mcp-Session-Id"), "s-1") << exchange.body;
        EXPECT_EQ(exchange.header("MCP-Protocol-Version"), "2025-06-18") << exchange.body;
    }
}

TEST(MCPClientHTTPTest, FailedAnswersAreTypedErrors) {
    struct Case {
        Reply reply;
        MCPClientError::Kind kind;
        std::string message;
        int status;
    };
    const std::vector<Case> cases{
        {answer(404, "{}"), MCPClientError::Kind::sessionExpired, "Session expired", 404},
        {answer(401, "{}"), MCPClientError::Kind::httpStatus, "Authentication required", 401},
        {answer(403, "{}"), MCPClientError::Kind::httpStatus, "Access forbidden", 403},
        {answer(503, "busy", "text/plain"), MCPClientError::Kind::httpStatus, "Server error: 503", 503},
        {answer(400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Bad Request: no"}})"),
         MCPClientError::Kind::httpStatus, "HTTP error 400: Bad Request: no", 400},
        {answer(200, "hello", "text/plain"), MCPClientError::Kind::invalidResponse, "Unexpected content type: text/plain",
         200},
        {answer(200, "{nope"), MCPClientError::Kind::invalidResponse, "The server's answer is not JSON", 200},
        {accepted(), MCPClientError::Kind::invalidResponse, "The server ended its answer without a response", 202},
        {Reply{{streamHead(), ": nothing\n\n"}}, MCPClientError::Kind::invalidResponse,
         "The server ended its answer without a response", 200},
    };
    std::atomic<std::size_t> current{0};
    ScriptedHTTPServer server(mcpServer([&](const Exchange&, const json&) { return cases[current].reply; }));
    for (; current < cases.size(); ++current) {
        const auto& c = cases[current];
        auto http = std::make_shared<MCPClientHTTPTransport>(optionsFor(server));
        MCPClient client(http, {"tolvane", "0.1.0", ""});
        client.initialize();
        const auto error = clientError([&] { client.listTools(); });
        EXPECT_EQ(error.kind(), c.kind) << c.message;
        EXPECT_EQ(error.what(), c.message);
        EXPECT_EQ(error.httpStatus(), c.status) << c.message;
        // Only an expired session is forgotten.
        EXPECT_EQ(http->sessionId().has_value(), c.kind != MCPClientError::Kind::sessionExpired) << c.message;
    }
}

TEST(MCPClientHTTPTest, AnswersNestingTooDeepAreNotJSON) {
    // tools/list is answered with a result 20,000 arrays deep: as the whole
    // body, or as an event before the real answer.
    std::atomic<bool> asEvent{false};
    ScriptedHTTPServer server(mcpServer([&](const Exchange&, const json& message) -> Reply {
        const auto deep = R"({"jsonrpc":"2.0","id":)" + message["id"].dump() + R"(,"result":{"tools":)" +
                          std::string(20'000, '[') + std::string(20'000, ']') + "}}";
        if (!asEvent) return answer(200, deep);
        return {{streamHead(), "event: message\ndata: " + deep + "\n\n",
                 event(result(message["id"], {{"tools", json::array()}}))}};
    }));
    MCPClient client(std::make_shared<MCPClientHTTPTransport>(optionsFor(server)), {"tolvane", "0.1.0", ""});
    client.initialize();
    const auto refused = clientError([&] { client.listTools(); });
    EXPECT_EQ(refused.kind(), MCPClientError::Kind::invalidResponse);
    EXPECT_EQ(refused.what(), std::string("The server's answer is not JSON"));
    asEvent = true;
    EXPECT_TRUE(client.listTools().tools.empty());
}

TEST(MCPClientHTTPTest, HandshakeRefusesRevisionsWeDoNotSpeakAndIncompleteAnswers) {
    std::atomic<int> variant{0};
    ScriptedHTTPServer server([&](const Exchange& exchange) -> Reply {
        const auto message = exchange.message();
        if (!message.contains("id")) return accepted();
        if (variant == 0) return answer(200, result(message["id"], initializeResult("1999-01-01")).dump());
        return answer(200, result(message["id"], {{"protocolVersion", "2025-06-18"}}).dump());
    });
    {
        MCPClient client(std::make_shared<MCPClientHTTPTransport>(optionsFor(server)), {"tolvane", "0.1.0", ""});
        const auto refused = clientError([&] { client.initialize(); });
        EXPECT_EQ(refused.kind(), MCPClientError::Kind::unsupportedVersion);
        EXPECT_EQ(refused.what(), std::string("Unsupported protocol version: 1999-01-01"));
        // The client let go of the server.
        EXPECT_EQ(clientError([&] { client.ping(); }).kind(), MCPClientError::Kind::notConnected);
    }
    variant = 1;
    MCPClient client(std::make_shared<MCPClientHTTPTransport>(optionsFor(server)), {"tolvane", "0.1.0", ""});
    const auto incomplete = clientError([&] { client.initialize(); });
    EXPECT_EQ(incomplete.kind(), MCPClientError::Kind::invalidResponse);
    EXPECT_EQ(incomplete.what(), std::string("Invalid response: result.serverInfo is missing"));
    // Nothing but the two initialize requests went out.
    EXPECT_EQ(server.exchanges().size(), 2u);
}

TEST(MCPClientHTTPTest, ToolListFollowsCursorsToTheEnd) {
    std::atomic<bool> looping{false};
    ScriptedHTTPServer server(mcpServer([&](const Exchange&, const json& message) {
        const auto cursor = message["params"].value("cursor", "");
        json page = {{"tools", json::array({{{"name", "tool" + cursor}, {"inputSchema", {{"type", "object"}}}}})}};
        if (looping)
            page["nextCursor"] = "again";
        else if (cursor.empty())
            page["nextCursor"] = "1";
        else if (cursor == "1")
            page["nextCursor"] = "2";
        return answer(200, result(message["id"], page).dump());
    }));
    MCPClient client(std::make_shared<MCPClientHTTPTransport>(optionsFor(server)), {"tolvane", "0.1.0", ""});
    client.initialize();
    EXPECT_EQ(client.listTools("1").nextCursor, "2");
    std::vector<std::string> names;
    for (const auto& tool : client.listAllTools()) names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string>{"tool", "tool1", "tool2"}));

    looping = true;
    const auto endless = clientError([&] { client.listAllTools(); });
    EXPECT_EQ(endless.kind(), MCPClientError::Kind::invalidResponse);
}

TEST(MCPClientHTTPTest, RequestsUnderWayStopOnTimeOutDisconnectionAndCancellation) {
    // tools/call is never answered; the cancellation notices are accepted.
    ScriptedHTTPServer server(mcpServer([](const Exchange&, const json&) { return Reply{{}, true}; }));
    const auto callArrived = [&](std::size_t count) {
        return testing::waitUntil([&] {
            std::size_t calls = 0;
            for (const auto& exchange : server.exchanges())
                if (exchange.body.find("tools/call") != std::string::npos) ++calls;
            return calls >= count;
        });
    };
    const auto cancellationOf = [&](const json& id) {
        return server.awaitExchange([&](const Exchange& e) {
            const auto message = json::parse(e.body, nullptr, false);
            return message.is_object() && message.value("method", "") == "notifications/cancelled" &&
                   message["params"]["requestId"] == id;
        });
    };

    auto options = optionsFor(server);
    // Long enough for the initialize the server answers on a loaded machine.
    options.timeout = std::chrono::seconds(2);
    {
        MCPClient client(std::make_shared<MCPClientHTTPTransport>(options), {"tolvane", "0.1.0", ""});
        client.initialize();
        const auto late = clientError([&] { client.callTool("slow", nullptr); });
        EXPECT_EQ(late.kind(), MCPClientError::Kind::timedOut);
    }

    MCPClient client(std::make_shared<MCPClientHTTPTransport>(optionsFor(server)), {"tolvane", "0.1.0", ""});
    client.initialize();

    // Abandoned by its id: the server hears why.
    const auto pending = client.startToolCall("slow", {{"n", 1}});
    ASSERT_TRUE(callArrived(2));
    client.cancel(pending.id(), "Cancelled by the agent");
    EXPECT_THROW(pending.result(), CancellationError);
    const auto byId = cancellationOf(pending.id());
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->message()["params"]["reason"], "Cancelled by the agent");

    // Abandoned by the caller's task: the server is told as well.
    auto call = Task<MCPClientCallResult>::spawn([&] { return client.callTool("slow", {{"n", 2}}); });
    ASSERT_TRUE(callArrived(3));
    call.cancel();
    EXPECT_THROW(tolvane::testing::within(call), CancellationError);
    const auto second = server.awaitExchange([](const Exchange& e) { return e.body.find("\"n\":2") != std::string::npos; });
    ASSERT_TRUE(second);
    const auto byTask = cancellationOf(second->message()["id"]);
    ASSERT_TRUE(byTask);
    EXPECT_EQ(byTask->message()["params"]["reason"], "Cancelled by the client");

    // Disconnected from another thread: the call under way fails at once.
    auto stranded = Task<MCPClientCallResult>::spawn([&] { return client.callTool("slow", {{"n", 3}}); });
    ASSERT_TRUE(callArrived(4));
    client.disconnect();
    try {
        tolvane::testing::within(stranded);
        FAIL() << "the call outlived the disconnection";
    } catch (const MCPClientError& error) {
        EXPECT_EQ(error.kind(), MCPClientError::Kind::notConnected);
        EXPECT_EQ(error.what(), std::string("Transport not connected"));
    }
}

// A transport that answers initialize at once but reports a request as
// gone out only when the test lets it, as libcurl may report an upload done
// only after the server has read it.
class HeldDepartureTransport : public MCPClientTransport {
  public:
    Waiter<bool> departure;

    void setHandlers(MessageHandler onMessage, CloseHandler) override { onMessage_ = std::move(onMessage); }
    void connect() override {}
    void disconnect() override {}
    void send(const json& message, const std::function<void()>& sent) override {
        {
            std::lock_guard guard(mutex_);
            messages_.push_back(message);
        }
        changed_.notify_all();
        const auto method = message.value("method", "");
        if (method == "initialize") onMessage_(result(message["id"], initializeResult()));
        if (method == "tools/call") tolvane::testing::waitReady(departure, "the test's leave for the call to go");  // the request's answer never comes
        if (sent) sent();
    }

    std::optional<json> awaitMessage(const std::function<bool(const json&)>& pred) {
        std::unique_lock lock(mutex_);
        std::optional<json> found;
        changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& message : messages_)
                if (pred(message)) found = message;
            return found.has_value();
        });
        return found;
    }

  private:
    MessageHandler onMessage_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> messages_;
};

TEST(MCPClientTest, ACallGivenUpBeforeItsRequestIsReportedGoneIsCancelledAtTheServerAfterIt) {
    const auto transport = std::make_shared<HeldDepartureTransport>();
    MCPClient client(transport, {"tolvane", "0.1.0", ""});
    client.initialize();

    auto call = Task<MCPClientCallResult>::spawn([&] { return client.callTool("slow", nullptr); });
    const auto request = transport->awaitMessage([](const json& m) { return m.value("method", "") == "tools/call"; });
    ASSERT_TRUE(request);
    call.cancel();
    EXPECT_THROW(tolvane::testing::within(call), CancellationError);

    // The notice waits for the request's exchange to end, then names it.
    transport->departure.resolve(true);
    const auto notice = transport->awaitMessage([&](const json& m) {
        return m.value("method", "") == "notifications/cancelled" && m["params"]["requestId"] == (*request)["id"];
    });
    ASSERT_TRUE(notice);
    EXPECT_EQ((*notice)["params"]["reason"], "Cancelled by the client");
}

TEST(MCPClientHTTPTest, TerminatingSendsTheSessionAndTakesRefusalAsDone) {
    ScriptedHTTPServer server(mcpServer([](const Exchange&, const json&) { return answer(200, "{}"); }));
    auto options = optionsFor(server);
    options.requestHeaders = [] { return MCPClientHTTPTransport::Headers{{"Authorization", "Bearer t0k"}}; };
    auto http = std::make_shared<MCPClientHTTPTransport>(options);
    MCPClient client(http, {"tolvane", "0.1.0", ""});
    client.initialize();
    http->terminateSession(std::chrono::seconds(2));
    EXPECT_EQ(http->sessionId(), std::nullopt);
    const auto deleted = server.awaitExchange([](const Exchange& e) { return e.method == "DELETE"; });
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->header("Mcp-Session-Id"), "s-1");
    EXPECT_EQ(deleted->header("MCP-Protocol-Version"), "2025-06-18");
    EXPECT_EQ(deleted->header("Authorization"), "Bearer t0k");
}

TEST(MCPClientHTTPTest, NothingListeningIsAConnectionFailure) {
    // A bound socket that does not listen refuses connections.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    MCPClientHTTPTransport::Options options;
    options.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/mcp";
    MCPClient client(std::make_shared<MCPClientHTTPTransport>(options), {"tolvane", "0.1.0", ""});
    EXPECT_EQ(clientError([&] { client.initialize(); }).kind(), MCPClientError::Kind::cannotConnect);
    ::close(bound);
}

}  // namespace
}  // namespace tolvane
