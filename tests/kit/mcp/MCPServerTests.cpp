#include "mcp/MCPServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/DispatchQueue.h"
#include "foundation/Json.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/ThreadStart.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPProtocolTypes.h"
#include "mcp/MCPTool.h"
#include "mcp/HTTPServingPool.h"
#include "support/ChildProcess.h"
#include "support/LoggedErrors.h"
#include "support/LoopbackSocket.h"
#include "support/ScopedManualClock.h"
#include "support/TestSupport.h"
#include "support/ThreadCount.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using nlohmann::json;

struct HTTPReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    bool chunked = false;

    std::string header(const std::string& name) const {
        const auto found = headers.find(text::lowercased(name));
        return found == headers.end() ? std::string() : found->second;
    }
    json bodyJSON() const { return json::parse(body); }
    // The data lines of the event-stream messages in the body, parsed.
    std::vector<json> events() const {
        std::vector<json> messages;
        std::size_t at = 0;
        while ((at = body.find("data: ", at)) != std::string::npos) {
            const auto end = body.find('\n', at);
            messages.push_back(json::parse(body.substr(at + 6, end - at - 6)));
            at = end;
        }
        return messages;
    }
};

// A small HTTP/1.1 client over one loopback connection, reading Content-Length
// and chunked bodies; every read and write gives up after half a minute, so
// a server that never answers fails the test instead of hanging it.
class HTTPClient {
  public:
    explicit HTTPClient(std::uint16_t port) : fd_(testing::connectedLoopbackSocket(port, 30)) {}
    ~HTTPClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Goes away for good, as a client that gives up does.
    void close() {
        ::close(fd_);
        fd_ = -1;
    }
    // Ends the client's side of the connection; its answers can still be read.
    void endSending() { ::shutdown(fd_, SHUT_WR); }
    // True when the server ended the connection: the next read finds the end.
    bool closedByServer() {
        char c;
        return buffer_.empty() && ::recv(fd_, &c, 1, 0) == 0;
    }
    // Whether the server has answered or ended the connection by now; it
    // doesn't wait for either.
    bool heardFrom() {
        char c;
        return !buffer_.empty() || ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }
    // Whether the server answers or ends the connection within `wait`.
    bool heardFromWithin(std::chrono::milliseconds wait) {
        pollfd ready{fd_, POLLIN, 0};
        return !buffer_.empty() || ::poll(&ready, 1, static_cast<int>(wait.count())) == 1;
    }

    void send(const std::string& method, const std::string& path,
              const std::map<std::string, std::string>& headers, const std::string& body = {}) {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
        if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        sendBytes(request + "\r\n" + body);
    }
    void sendBytes(const std::string& bytes) {
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("send failed");
    }

    HTTPReply readHead() {
        const auto end = fill("\r\n\r\n");
        const std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        HTTPReply reply;
        std::size_t lineEnd = head.find("\r\n");
        reply.status = std::stoi(head.substr(9, 3));
        while (lineEnd != std::string::npos) {
            const auto start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const auto line =
                head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                reply.headers[text::lowercased(line.substr(0, colon))] = line.substr(colon + 2);
        }
        reply.chunked = reply.header("Transfer-Encoding") == "chunked";
        return reply;
    }

    void readBody(HTTPReply& reply) {
        if (!reply.chunked) {
            const auto length = std::stoul(reply.header("Content-Length"));
            while (buffer_.size() < length) receive();
            reply.body = buffer_.substr(0, length);
            buffer_.erase(0, length);
            return;
        }
        for (;;) {
            const auto end = fill("\r\n");
            const auto size = std::stoul(buffer_.substr(0, end), nullptr, 16);
            buffer_.erase(0, end + 2);
            while (buffer_.size() < size + 2) receive();
            reply.body += buffer_.substr(0, size);
            buffer_.erase(0, size + 2);
            if (size == 0) return;
        }
    }

    HTTPReply request(const std::string& method, const std::string& path,
                  const std::map<std::string, std::string>& headers, const std::string& body = {}) {
        send(method, path, headers, body);
        auto reply = readHead();
        readBody(reply);
        return reply;
    }

  private:
    std::size_t fill(const std::string& marker) {
        std::size_t found;
        while ((found = buffer_.find(marker)) == std::string::npos) receive();
        return found;
    }
    void receive() {
        char chunk[4096];
        const auto count = ::recv(fd_, chunk, sizeof chunk, 0);
        if (count <= 0) throw std::runtime_error("connection closed or timed out");
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }

    int fd_;
    std::string buffer_;
};

const std::string bearerToken = "f00dfeedcafe4242";

std::string initializeBody(int id = 1, const std::string& clientName = "test") {
    json clientInfo = {{"version", "1"}};
    if (!clientName.empty()) clientInfo["name"] = clientName;
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "initialize"},
                {"params",
                 {{"protocolVersion", mcpLatestProtocolVersion()},
                  {"capabilities", json::object()},
                  {"clientInfo", clientInfo}}}}
        .dump();
}

std::string requestBody(int id, const std::string& method, json params = json::object()) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump();
}

class MCPServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = MCPServer::create(0, bearerToken, "tolvane", "9.8", "Use the tools.");
        server->registerTool(MCPTool("echo", "Says the text back.", {{"text", {{"type", "string"}}}},
                                     {"text"}, {}, false, [](const json& arguments) {
                                         return std::vector<MCPContent>{MCPContent::makeText(
                                             "echo: " + arguments.at("text").get<std::string>())};
                                     }));
        server->registerTool(MCPTool("fail", "Always fails.", json::object(), {}, {}, false,
                                     [](const json&) -> std::vector<MCPContent> {
                                         throw TolvaneError(std::string("The device is not connected."));
                                     }));
        server->onActivity = [this](MCPActivity row) {
            std::lock_guard guard(activityLock);
            activity.push_back(std::move(row));
        };
        server->start();
        ASSERT_NE(server->port(), 0);
    }
    void TearDown() override { server->stop(); }

    std::map<std::string, std::string> mcpHeaders(
        const std::string& session = {}, const std::string& accept = "application/json, text/event-stream") {
        std::map<std::string, std::string> headers{
            {"Authorization", "Bearer " + bearerToken}, {"Content-Type", "application/json"}, {"Accept", accept}};
        if (!session.empty()) headers["Mcp-Session-Id"] = session;
        return headers;
    }

    // How long an echo call of the session on the client takes, its answer
    // checked.
    std::chrono::steady_clock::duration timedEcho(HTTPClient& client, const std::string& session, int id) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = client.request("POST", "/mcp", mcpHeaders(session, "application/json"),
                                          requestBody(id, "tools/call",
                                                      {{"name", "echo"}, {"arguments", {{"text", "still here"}}}}));
        EXPECT_EQ(reply.bodyJSON()["result"]["content"][0]["text"], "echo: still here");
        return std::chrono::steady_clock::now() - start;
    }

    std::vector<MCPActivity> recordedActivity() {
        std::lock_guard guard(activityLock);
        return activity;
    }

    std::shared_ptr<MCPServer> server;
    std::mutex activityLock;
    std::vector<MCPActivity> activity;
};

// What the calling agent hides is "***" in the summary the gate is asked
// about and in every text of the call's row, also where a text is cut (the
// 60 characters of a value, the 4000 of an answer): no start of it stays.
TEST_F(MCPServerTest, ValuesTheAgentHidesReachNeitherTheGateNorTheActivityRow) {
    const std::string secret = "Quince-5521";
    server->registerTool(MCPTool("lost", "Fails naming its text.", {{"text", {{"type", "string"}}}}, {"text"}, {},
                                 false, [](const json& arguments) -> std::vector<MCPContent> {
                                     throw TolvaneError("No \"" + arguments.at("text").get<std::string>() +
                                                        "\" on screen.");
                                 }));
    server->registerTool(MCPTool("long", "Answers at length.", {{"text", {{"type", "string"}}}}, {"text"}, {}, false,
                                 [](const json& arguments) {
                                     return std::vector<MCPContent>{MCPContent::makeText(
                                         std::string(3990, 'x') + arguments.at("text").get<std::string>())};
                                 }));
    std::vector<std::string> asked;
    server->toolGate = [&](const ApprovalQuestion& question) -> std::optional<std::string> {
        const auto& summary = question.summary;
        asked.push_back(summary);
        return std::nullopt;
    };
    auto agent = std::make_shared<MCPAgent>();
    agent->hiddenValues = {secret, "5521"};
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"echo", "code=" + secret}, {"echo", std::string(55, 'a') + secret}, {"lost", "code=" + secret},
        {"long", "code=" + secret}};
    for (const auto& [tool, text] : calls)
        MCPAgent::withCurrent(agent, [&] { return server->callTool(tool, {{"text", text}}, nullptr); });

    ASSERT_EQ(asked.size(), calls.size());
    EXPECT_EQ(asked[0], "text=code=***");
    const auto rows = recordedActivity();
    ASSERT_EQ(rows.size(), calls.size());
    EXPECT_EQ(rows[0].summary, "text=code=***");
    EXPECT_EQ(rows[0].argumentsJSON, "{\"text\":\"code=***\"}");
    EXPECT_EQ(rows[0].hiddenArguments, std::vector<std::string>{"text"});  // no flow replays "***"
    EXPECT_EQ(rows[0].result, "echo: code=***");
    EXPECT_EQ(rows[2].error, "No \"code=***\" on screen.");
    EXPECT_TRUE(rows[3].result && rows[3].result->ends_with("code=***")) << rows[3].result.value_or("");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string texts = asked[i] + rows[i].summary + rows[i].argumentsJSON.value_or("") +
                            rows[i].result.value_or("") + rows[i].error.value_or("") + rows[i].details();
        for (const auto& argument : rows[i].arguments) texts += argument.value;
        EXPECT_EQ(texts.find("Qui"), std::string::npos) << texts;
        EXPECT_EQ(texts.find("5521"), std::string::npos) << texts;
    }

    // A call of an agent that hides nothing is shown as it is.
    MCPAgent::withCurrent(std::make_shared<MCPAgent>(),
                          [&] { return server->callTool("echo", {{"text", "code=" + secret}}, nullptr); });
    EXPECT_EQ(recordedActivity().back().summary, "text=code=" + secret);
    EXPECT_TRUE(recordedActivity().back().hiddenArguments.empty());
}

TEST_F(MCPServerTest, HealthAnswersAnyoneAndOtherRoutesAreNotFoundBeforeAnyTokenCheck) {
    HTTPClient client(server->port());
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/health?probe=1"}, {"POST", "/health"}}) {
        const auto reply = client.request(method, path, {});
        EXPECT_EQ(reply.status, 200) << method << " " << path;
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.bodyJSON(), (json{{"ok", true}, {"name", "tolvane"}, {"version", "9.8"}}));
    }
    for (const auto* path : {"/MCP", "/mcp/", "/other"}) {
        const auto reply = client.request("GET", path, {});
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.bodyJSON()["error"]["message"], "Not Found") << path;
    }
    // A query string still routes to /mcp, and so does a path of question
    // marks only; both want the token.
    EXPECT_EQ(client.request("POST", "/mcp?x=1", {}).status, 401);
    EXPECT_EQ(client.request("POST", "??", {}).status, 401);
}

TEST_F(MCPServerTest, WrongOrMissingTokensAreRefusedWithTheBearerChallenge) {
    const std::vector<std::optional<std::string>> authorizations{
        std::nullopt,
        "bearer " + bearerToken,
        "Bearer  " + bearerToken,
        "Bearer " + bearerToken + "0",
        "Bearer " + bearerToken.substr(0, bearerToken.size() - 1),
        "Bearer f00dfeedcafe4243",
        "Basic " + bearerToken};
    for (const auto& authorization : authorizations) {
        std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
        if (authorization) headers["Authorization"] = *authorization;
        // The refusal comes before the body is read, so the connection ends.
        HTTPClient client(server->port());
        const auto reply = client.request("POST", "/mcp", headers, initializeBody());
        const auto shown = authorization.value_or("(none)");
        EXPECT_EQ(reply.status, 401) << shown;
        EXPECT_EQ(reply.header("Connection"), "close") << shown;
        EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer") << shown;
        EXPECT_EQ(reply.bodyJSON()["error"]["message"], "Unauthorized: missing or invalid bearer token")
            << shown;
        EXPECT_EQ(reply.bodyJSON()["error"]["code"], -32600) << shown;
        // Where the token is, never the token itself, nor the file's path,
        // which names the user's home folder.
        EXPECT_EQ(reply.bodyJSON()["error"]["data"]["token"],
                  "the token in the endpoint file Tolvane writes, sent as Authorization: Bearer <token>")
            << shown;
        EXPECT_EQ(reply.body.find(bearerToken), std::string::npos) << shown;
        EXPECT_EQ(reply.body.find(MCPEndpointFile::url().parent_path().string()), std::string::npos) << shown;
    }
    EXPECT_EQ(server->sessionCount(), 0u);
}

TEST_F(MCPServerTest, SessionOpensOnInitializeServesToolsAndEndsOnDelete) {
    HTTPClient client(server->port());

    // Without the session header only an initialize request opens anything.
    for (const auto& [method, body] : std::vector<std::pair<std::string, std::string>>{
             {"POST", requestBody(1, "tools/list")},
             {"POST", json{{"jsonrpc", "2.0"}, {"method", "initialize"}}.dump()},
             {"POST", json::array({json::parse(initializeBody())}).dump()},
             {"GET", ""},
             {"DELETE", ""}}) {
        const auto reply = client.request(method, "/mcp", mcpHeaders(), body);
        EXPECT_EQ(reply.status, 400) << method << " " << body;
        EXPECT_EQ(reply.bodyJSON()["error"]["message"], "Bad Request: Missing Mcp-Session-Id header");
    }

    const auto opened = client.request("POST", "/mcp", mcpHeaders(), initializeBody());
    ASSERT_EQ(opened.status, 200) << opened.body;
    EXPECT_EQ(opened.header("Content-Type"), "application/json");
    const auto session = opened.header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(opened.bodyJSON()["result"]["serverInfo"]["name"], "tolvane");
    EXPECT_EQ(opened.bodyJSON()["result"]["instructions"], "Use the tools.");
    EXPECT_EQ(server->sessionCount(), 1u);

    const auto initialized =
        client.request("POST", "/mcp", mcpHeaders(session),
                       json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump());
    EXPECT_EQ(initialized.status, 202);

    auto headers = mcpHeaders(session);
    headers["MCP-Protocol-Version"] = mcpLatestProtocolVersion();
    const auto listed = client.request("POST", "/mcp", headers, requestBody(2, "tools/list")).bodyJSON();
    ASSERT_EQ(listed["result"]["tools"].size(), 2u) << listed;
    EXPECT_EQ(listed["result"]["tools"][0]["name"], "echo");
    EXPECT_EQ(listed["result"]["tools"][1]["name"], "fail");

    const auto echoed =
        client
            .request("POST", "/mcp", headers,
                     requestBody(3, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "hi"}}}}))
            .bodyJSON();
    EXPECT_EQ(echoed["id"], 3);
    EXPECT_EQ(echoed["result"]["content"], (json::array({{{"type", "text"}, {"text", "echo: hi"}}})));
    EXPECT_FALSE(echoed["result"].value("isError", false));

    const auto failed =
        client.request("POST", "/mcp", headers, requestBody(4, "tools/call", {{"name", "fail"}})).bodyJSON();
    EXPECT_TRUE(failed["result"]["isError"]);
    EXPECT_EQ(failed["result"]["content"][0]["text"], "Error: The device is not connected.");
    EXPECT_EQ(failed["result"]["structuredContent"]["error"]["code"], "failed");
    EXPECT_EQ(failed["result"]["structuredContent"]["error"]["message"], "The device is not connected.");

    const auto rejected =
        client
            .request("POST", "/mcp", headers,
                     requestBody(4, "tools/call", {{"name", "echo"}, {"arguments", {{"text", 5}}}}))
            .bodyJSON();
    EXPECT_EQ(rejected["result"]["structuredContent"]["error"]["code"], "invalidArguments") << rejected;

    // The tool gate sees the tool's name and can refuse; unknown tools fail alike.
    server->toolGate = [](const ApprovalQuestion& question) -> std::optional<std::string> {
        const auto& key = question.key;
        if (key == "echo") return "The user declined.";
        return std::nullopt;
    };
    for (const auto& [tool, code] :
         std::vector<std::pair<std::string, std::string>>{{"echo", "notApproved"}, {"nope", "unknownTool"}}) {
        const auto refused =
            client
                .request("POST", "/mcp", headers,
                         requestBody(4, "tools/call", {{"name", tool}, {"arguments", {{"text", "hi"}}}}))
                .bodyJSON();
        EXPECT_TRUE(refused["result"]["isError"]) << refused;
        EXPECT_EQ(refused["result"]["structuredContent"]["error"]["code"], code) << refused;
    }
    EXPECT_EQ(MCPServer::toolsRunning(), 0);

    // One activity row for each call that reached the gate, named after the
    // session's agent; the rejected arguments and the unknown tool left none.
    const auto rows = recordedActivity();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].tool, "echo");
    EXPECT_EQ(rows[0].summary, "text=hi");
    EXPECT_EQ(rows[0].result, "echo: hi");
    EXPECT_EQ(rows[0].client, "test");
    EXPECT_FALSE(rows[0].isError);
    EXPECT_EQ(rows[1].tool, "fail");
    EXPECT_EQ(rows[1].error, "The device is not connected.");
    EXPECT_EQ(rows[2].tool, "echo");
    EXPECT_EQ(rows[2].error, "The user declined.");
    EXPECT_TRUE(rows[2].isError);

    // Requests the transport turns away, the session untouched.
    struct Refusal {
        std::map<std::string, std::string> headers;
        std::string body;
        int status;
    };
    auto badVersion = headers;
    badVersion["MCP-Protocol-Version"] = "1999-01-01";
    auto plainText = headers;
    plainText["Content-Type"] = "text/plain";
    auto imagesOnly = headers;
    imagesOnly["Accept"] = "image/png";
    for (const auto& refusal : std::vector<Refusal>{{badVersion, requestBody(5, "ping"), 400},
                                                    {plainText, requestBody(5, "ping"), 415},
                                                    {imagesOnly, requestBody(5, "ping"), 406},
                                                    {headers, "{not json", 400}}) {
        const auto reply = client.request("POST", "/mcp", refusal.headers, refusal.body);
        EXPECT_EQ(reply.status, refusal.status) << reply.body;
        EXPECT_TRUE(reply.bodyJSON().contains("error")) << reply.body;
    }

    const auto deleted = client.request("DELETE", "/mcp", headers);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(server->sessionCount(), 0u);

    for (const auto& id : {session, std::string("no-such-session")}) {
        const auto gone = client.request("POST", "/mcp", mcpHeaders(id), requestBody(6, "ping"));
        EXPECT_EQ(gone.status, 404) << id;
        EXPECT_EQ(gone.bodyJSON()["error"]["message"], "Not Found: Session not found or expired");
    }
}

// The agent has its answer before the call's row is made and handed on:
// onActivity holding on keeps no answer waiting. The row still tells what
// the call ended as: its agent and its own length.
TEST_F(MCPServerTest, TheAnswerGoesOutBeforeTheCallIsRecorded) {
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    std::optional<bool> answeredFirst;
    std::optional<MCPActivity> row;
    server->onActivity = [&](MCPActivity activity) {
        std::unique_lock lock(mutex);
        const bool waited = changed.wait_for(lock, std::chrono::seconds(60), [&] { return answered; });
        answeredFirst = waited;
        row = std::move(activity);
        changed.notify_all();
    };
    HTTPClient client(server->port());
    const auto session =
        client.request("POST", "/mcp", mcpHeaders(), initializeBody(1, "answered-first")).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    const auto echoed = client.request("POST", "/mcp", mcpHeaders(session),
                                       requestBody(2, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "a"}}}}));
    EXPECT_EQ(echoed.bodyJSON()["result"]["content"][0]["text"], "echo: a");
    std::unique_lock lock(mutex);
    answered = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return row.has_value(); }));
    EXPECT_EQ(answeredFirst, std::optional<bool>(true));
    EXPECT_EQ(row->tool, "echo");
    EXPECT_EQ(row->client, "answered-first");
    EXPECT_EQ(row->result, "echo: a");
    EXPECT_LT(row->durationMs, 5'000);  // not the time onActivity was held
}

TEST_F(MCPServerTest, MessagesNestingTooDeepGetTheParseErrorAndTheServerServesOn) {
    HTTPClient client(server->port());
    const auto brackets = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };

    // An initialize holding a member that deep opens nothing and is answered
    // as text that is not JSON is.
    const auto notJSON = client.request("POST", "/mcp", mcpHeaders(), "{not json");
    auto deepInitialize = initializeBody();
    deepInitialize.insert(deepInitialize.size() - 2, ",\"roots\":" + brackets(20'000));  // in params
    const auto refusedOpening = client.request("POST", "/mcp", mcpHeaders(), deepInitialize);
    EXPECT_EQ(refusedOpening.status, notJSON.status);
    EXPECT_EQ(refusedOpening.bodyJSON(), notJSON.bodyJSON());
    EXPECT_EQ(server->sessionCount(), 0u);

    const auto session =
        client.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    // The call's text argument nests `depth` deep, the message three more.
    const auto callNesting = [&](int id, int depth) {
        return client.request("POST", "/mcp", mcpHeaders(session),
                              R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                  R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":)" +
                                  brackets(depth) + "}}}");
    };
    const auto atLimit = callNesting(2, maxNestingDepth - 3);
    EXPECT_EQ(atLimit.status, 200);
    EXPECT_EQ(atLimit.bodyJSON()["result"]["structuredContent"]["error"]["code"], "invalidArguments");
    for (const int depth : {maxNestingDepth - 2, 20'000}) {
        const auto refused = callNesting(3, depth);
        EXPECT_EQ(refused.status, 400) << depth;
        EXPECT_EQ(refused.bodyJSON(), (json{{"jsonrpc", "2.0"},
                                            {"id", nullptr},
                                            {"error", {{"code", -32700}, {"message", "Parse error"}}}}))
            << depth;
    }

    const auto echoed =
        client.request("POST", "/mcp", mcpHeaders(session),
                       requestBody(4, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "on"}}}}));
    EXPECT_EQ(echoed.bodyJSON()["result"]["content"][0]["text"], "echo: on");
}

TEST_F(MCPServerTest, BatchPastTheLimitIsRefusedWithOneAnswerAndNothingRuns) {
    HTTPClient client(server->port());
    auto opening = json::parse(initializeBody());
    opening["params"]["protocolVersion"] = "2025-03-26";  // a revision that has batches
    const auto session =
        client.request("POST", "/mcp", mcpHeaders(), opening.dump()).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    auto headers = mcpHeaders(session);
    headers["MCP-Protocol-Version"] = "2025-03-26";
    const auto batchOf = [](std::size_t count, const std::string& method) {
        json batch = json::array();
        for (std::size_t i = 0; i < count; ++i)
            batch.push_back(json::parse(requestBody(static_cast<int>(i), method,
                                                    {{"name", "echo"}, {"arguments", {{"text", "b"}}}})));
        if (method.starts_with("notifications/"))
            for (auto& message : batch) message.erase("id");
        return batch.dump();
    };

    const auto served = client.request("POST", "/mcp", headers, batchOf(jsonrpcBatchLimit, "tools/call"));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.bodyJSON().size(), jsonrpcBatchLimit);
    // The calls' rows follow the answer.
    EXPECT_TRUE(testing::waitUntil([&] { return recordedActivity().size() == jsonrpcBatchLimit; }))
        << recordedActivity().size();

    // Refused whole, also when the batch holds only notifications and would
    // otherwise be answered by nobody.
    for (const auto* method : {"tools/call", "notifications/whatever"}) {
        const auto refused = client.request("POST", "/mcp", headers, batchOf(jsonrpcBatchLimit + 1, method));
        EXPECT_EQ(refused.status, 200) << method;
        EXPECT_EQ(
            refused.bodyJSON(),
            (json{{"jsonrpc", "2.0"},
                  {"id", nullptr},
                  {"error",
                   {{"code", -32600}, {"message", "Invalid Request: a batch holds at most 100 messages"}}}}))
            << method;
    }
    EXPECT_EQ(recordedActivity().size(), jsonrpcBatchLimit);
}

TEST_F(MCPServerTest, EventStreamClientsGetAnswersAsEventsAndOneStandingStreamThatEndsWithTheSession) {
    HTTPClient client(server->port());
    const auto opened =
        client.request("POST", "/mcp", mcpHeaders({}, "text/event-stream"), initializeBody(7));
    ASSERT_EQ(opened.status, 200);
    EXPECT_EQ(opened.header("Content-Type"), "text/event-stream");
    EXPECT_TRUE(opened.chunked);
    const auto session = opened.header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    ASSERT_EQ(opened.events().size(), 1u) << opened.body;
    EXPECT_EQ(opened.events()[0]["id"], 7);
    EXPECT_EQ(opened.events()[0]["result"]["serverInfo"]["name"], "tolvane");
    EXPECT_NE(opened.body.find("event: message\n"), std::string::npos);

    const auto called =
        client.request("POST", "/mcp", mcpHeaders(session, "text/event-stream"),
                       requestBody(8, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "s"}}}}));
    ASSERT_EQ(called.events().size(), 1u) << called.body;
    EXPECT_EQ(called.events()[0]["result"]["content"][0]["text"], "echo: s");

    // The standing stream: its head comes at once, a second one is refused,
    // and ending the session ends it.
    HTTPClient listener(server->port());
    listener.send("GET", "/mcp", mcpHeaders(session, "text/event-stream"));
    auto standing = listener.readHead();
    EXPECT_EQ(standing.status, 200);
    EXPECT_EQ(standing.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(standing.header("Mcp-Session-Id"), session);

    EXPECT_EQ(client.request("GET", "/mcp", mcpHeaders(session, "text/event-stream")).status, 409);
    EXPECT_EQ(client.request("GET", "/mcp", mcpHeaders(session, "application/json")).status, 406);

    EXPECT_EQ(client.request("DELETE", "/mcp", mcpHeaders(session)).status, 200);
    listener.readBody(standing);
    EXPECT_TRUE(standing.body.empty());
}

TEST_F(MCPServerTest, SessionThatAnsweredItsWholeOutputBudgetIsExpired) {
    constexpr int budget = 1'000;
    server->setSessionByteBudget(budget);
    server->registerTool(MCPTool("flood", "Answers as many bytes as asked.", {{"bytes", {{"type", "integer"}}}},
                                 {"bytes"}, {}, false, [](const json& arguments) {
                                     return std::vector<MCPContent>{MCPContent::makeText(
                                         std::string(arguments.at("bytes").get<std::size_t>(), 'x'))};
                                 }));
    HTTPClient client(server->port());
    auto flood = [&](const std::string& session, int bytes) {
        return client.request("POST", "/mcp", mcpHeaders(session),
                              requestBody(2, "tools/call", {{"name", "flood"}, {"arguments", {{"bytes", bytes}}}}));
    };
    auto ping = [&](const std::string& session) {
        return client.request("POST", "/mcp", mcpHeaders(session), requestBody(3, "ping"));
    };
    const auto session =
        client.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());

    // One byte short of the budget the session still serves.
    const auto most = flood(session, budget - 1);
    EXPECT_EQ(most.status, 200);
    EXPECT_EQ(most.bodyJSON()["result"]["content"][0]["text"].get<std::string>().size(), budget - 1u);
    EXPECT_EQ(ping(session).status, 200);

    // The call that reaches it is still answered in full; the next request is not.
    const auto last = flood(session, 1);
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.bodyJSON()["result"]["content"][0]["text"], "x");
    const auto expired = ping(session);
    EXPECT_EQ(expired.status, 404);
    EXPECT_EQ(expired.bodyJSON()["error"]["message"], "Not Found: Session expired; start a new session");
    EXPECT_EQ(server->sessionCount(), 0u);
    EXPECT_EQ(ping(session).bodyJSON()["error"]["message"], "Not Found: Session not found or expired");

    // A new session starts with a fresh budget.
    const auto fresh =
        client.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(flood(fresh, budget - 1).status, 200);
    EXPECT_EQ(ping(fresh).status, 200);
}

TEST_F(MCPServerTest, SessionThatCannotStartIsAnsweredWithTheReasonAndLeavesNothingOpen) {
    server->onAgentConnected = [](const std::string& name) {
        if (name == "broken") throw TolvaneError(std::string("the agent table is full"));
    };
    HTTPClient client(server->port());
    for (const auto& accept : {"application/json, text/event-stream", "text/event-stream"}) {
        const auto failed = client.request("POST", "/mcp", mcpHeaders({}, accept), initializeBody(1, "broken"));
        EXPECT_EQ(failed.status, 500) << accept;
        EXPECT_EQ(failed.header("Content-Type"), "application/json") << accept;
        EXPECT_EQ(failed.header("Mcp-Session-Id"), "") << accept;
        EXPECT_EQ(failed.bodyJSON()["error"]["message"], "Failed to start session: the agent table is full");
        EXPECT_EQ(failed.bodyJSON()["error"]["code"], -32603);
        EXPECT_EQ(server->sessionCount(), 0u);
    }
    // The connection lives on, and a session that can start opens.
    const auto opened = client.request("POST", "/mcp", mcpHeaders(), initializeBody(2, "fine"));
    EXPECT_EQ(opened.status, 200) << opened.body;
    EXPECT_EQ(server->sessionCount(), 1u);
}

TEST_F(MCPServerTest, SessionWhoseRequestIsCancelledWhileItOpensIsNotOpened) {
    // The opening request waits while its agent is named: not as a task would
    // (that would end with the cancellation), but as slow work does.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    server->onAgentConnected = [&entered, released](const std::string&) {
        entered.set_value();
        tolvane::testing::waitReady(released, "the test's release of the tool");
    };
    HTTPClient client(server->port());
    client.send("POST", "/mcp", mcpHeaders(), initializeBody());
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // Stopping closes the request's connection, which cancels the request;
    // the server runs again before the opening goes on.
    server->stop();
    server->start();
    EXPECT_THROW(client.readHead(), std::runtime_error);
    release.set_value();

    EXPECT_TRUE(testing::waitUntil([] {
        for (const auto& line : Log::recent(50))
            if (line.find("not opened: its request was cancelled") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(server->sessionCount(), 0u);
    // Later sessions open as usual.
    server->onAgentConnected = nullptr;
    EXPECT_EQ(HTTPClient(server->port()).request("POST", "/mcp", mcpHeaders(), initializeBody()).status, 200);
    EXPECT_EQ(server->sessionCount(), 1u);
}

// No answer is in progress only once each answer's end is noted: while a
// request's answer is held, the wait runs to its deadline and says so.
TEST_F(MCPServerTest, TheWaitForAnswersEndsOnlyWhenNoneIsInProgress) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    server->onAgentConnected = [&entered, released](const std::string&) {
        entered.set_value();
        tolvane::testing::waitReady(released, "the test's release of the answer");
    };
    EXPECT_TRUE(server->waitUntilAnswered(std::chrono::steady_clock::now()));  // nothing asked yet
    HTTPClient client(server->port());
    client.send("POST", "/mcp", mcpHeaders(), initializeBody());
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(server->waitUntilAnswered(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    release.set_value();
    EXPECT_TRUE(server->waitUntilAnswered(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(client.readHead().status, 200);
}

TEST_F(MCPServerTest, AgentsAreKeptPerClientAcrossSessionsAndReportedOnceByTheirFirstName) {
    std::mutex mutex;
    std::vector<std::string> connected;
    server->onAgentConnected = [&](const std::string& name) {
        std::lock_guard guard(mutex);
        connected.push_back(name);
    };
    HTTPClient client(server->port());
    auto open = [&](std::map<std::string, std::string> extra, const std::string& clientName) {
        auto headers = mcpHeaders();
        headers.merge(extra);
        const auto reply = client.request("POST", "/mcp", headers, initializeBody(1, clientName));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.header("Mcp-Session-Id");
    };
    // The agent header wins over the announced client name, trimmed.
    open({{"X-Tolvane-Client", "c1"}, {"X-Tolvane-Agent", "  Scout  "}}, "test");
    // Same client key, same agent: already named, nothing new.
    open({{"X-Tolvane-Client", "c1"}}, "other");
    // Another client named only by its initialize request.
    open({{"X-Tolvane-Client", "c2"}}, "test");
    // A client that names its agent only on a later request.
    const auto later = open({{"X-Tolvane-Client", "c3"}}, "");
    auto headers = mcpHeaders(later);
    headers["X-Tolvane-Client"] = "c3";
    headers["X-Tolvane-Agent"] = "Later";
    EXPECT_EQ(client.request("POST", "/mcp", headers, requestBody(2, "ping")).status, 200);

    std::lock_guard guard(mutex);
    EXPECT_EQ(connected, (std::vector<std::string>{"Scout", "test", "Later"}));
}

TEST_F(MCPServerTest, RotatedTokenAppliesToTheNextRequestWhileSessionsStay) {
    HTTPClient client(server->port());
    const auto session =
        client.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());

    server->rotateToken("n3wtoken");
    EXPECT_EQ(server->token(), "n3wtoken");
    EXPECT_EQ(HTTPClient(server->port()).request("POST", "/mcp", mcpHeaders(session), requestBody(2, "ping")).status,
              401);
    auto headers = mcpHeaders(session);
    headers["Authorization"] = "Bearer n3wtoken";
    const auto pong = client.request("POST", "/mcp", headers, requestBody(2, "ping"));
    EXPECT_EQ(pong.status, 200);
    EXPECT_EQ(pong.bodyJSON()["result"], json::object());
}

TEST_F(MCPServerTest, StartStopAndRestartOnTheSamePort) {
    const auto port = server->port();
    try {
        server->start();
        FAIL() << "a second start succeeded";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "MCP server is already started");
    }

    // A second server on the taken port fails with the listener's error.
    auto rival = MCPServer::create(port, bearerToken, "tolvane", "9.8", "");
    EXPECT_THROW(rival->start(), std::system_error);
    rival->stop();

    // stop() returns only once open connections are gone, even idle ones
    // and a session's standing stream.
    HTTPClient idle(port);
    const auto session =
        idle.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    HTTPClient streaming(port);
    streaming.send("GET", "/mcp", mcpHeaders(session, "text/event-stream"));
    EXPECT_EQ(streaming.readHead().status, 200);
    server->stop();
    EXPECT_EQ(server->sessionCount(), 0u);
    EXPECT_THROW(HTTPClient(port).request("GET", "/health", {}), std::exception);

    // The old session is gone after a restart on the same port.
    auto again = MCPServer::create(port, bearerToken, "tolvane", "9.8", "");
    again->start();
    EXPECT_EQ(again->port(), port);
    HTTPClient client(port);
    EXPECT_EQ(client.request("GET", "/health", {}).status, 200);
    EXPECT_EQ(client.request("POST", "/mcp", mcpHeaders(session), requestBody(1, "ping")).status, 404);
    again->stop();

    // And the first server starts again too.
    server->start();
    EXPECT_EQ(HTTPClient(server->port()).request("GET", "/health", {}).status, 200);
}

TEST(MCPServer, SweepClosesSessionsIdleForHalfAnHourAndKeepsRecentOnes) {
    testing::ScopedManualClock clock;
    auto server = MCPServer::create(0, bearerToken, "tolvane", "9.8", "");
    server->start();
    const std::map<std::string, std::string> headers{{"Authorization", "Bearer " + bearerToken},
                                                     {"Content-Type", "application/json"}};
    // Each request on a connection of its own, as an agent back after a
    // quarter of an hour makes one: the idle one was closed long before.
    auto open = [&] {
        return HTTPClient(server->port()).request("POST", "/mcp", headers, initializeBody()).header("Mcp-Session-Id");
    };
    auto ping = [&](const std::string& session) {
        auto withSession = headers;
        withSession["Mcp-Session-Id"] = session;
        return HTTPClient(server->port()).request("POST", "/mcp", withSession, requestBody(9, "ping")).status;
    };

    // The sweeper sleeps its five minutes from the start, and again from
    // each sweep; the server's other timers wait on the clock too, so it is
    // the sweeper's own sleep that is waited for.
    const auto started = clock->monotonic();
    const auto old = open();
    ASSERT_TRUE(clock->waitForThreadSleepingUntil(started + std::chrono::seconds(300)));
    clock->advance(std::chrono::seconds(1'000));
    const auto recent = open();
    ASSERT_TRUE(clock->waitForThreadSleepingUntil(started + std::chrono::seconds(1'300)));  // swept, asleep again
    clock->advance(std::chrono::seconds(1'000));

    EXPECT_TRUE(testing::waitUntil([&] { return server->sessionCount() == 1; }))
        << "the sweep kept the session idle for half an hour";
    EXPECT_EQ(ping(old), 404);
    EXPECT_EQ(ping(recent), 200);
    server->stop();
}

// Idle limits count on the monotonic clock: a step of the wall clock either
// way neither drops an agent thinking between two calls nor keeps one that
// left past its half hour.
TEST(MCPServer, SessionsAndAgentsExpireByTheMonotonicClockWhateverTheWallClockDoes) {
    struct Case {
        std::chrono::hours wallStep;
        std::chrono::seconds idleAfter;  // monotonic, past the step, in sweeps of 300 s
        int answered;
    };
    for (const auto& [wallStep, idleAfter, answered] :
         {Case{std::chrono::hours(48), std::chrono::seconds(300), 200},
          Case{std::chrono::hours(-48), std::chrono::seconds(2'100), 404}}) {
        SCOPED_TRACE(wallStep.count());
        testing::ScopedManualClock clock;
        auto server = MCPServer::create(0, bearerToken, "tolvane", "9.8", "");
        std::mutex mutex;
        std::vector<std::string> connected;
        server->onAgentConnected = [&](const std::string& name) {
            std::lock_guard guard(mutex);
            connected.push_back(name);
        };
        server->start();
        std::map<std::string, std::string> headers{{"Authorization", "Bearer " + bearerToken},
                                                   {"Content-Type", "application/json"},
                                                   {"X-Tolvane-Client", "c1"},
                                                   {"X-Tolvane-Agent", "Scout"}};
        const auto open = [&] {
            return HTTPClient(server->port()).request("POST", "/mcp", headers, initializeBody()).header("Mcp-Session-Id");
        };
        const auto started = clock->monotonic();
        const auto session = open();
        ASSERT_FALSE(session.empty());
        // The sweeper's own sleep, not the server's other timers.
        auto nextSweep = started + std::chrono::seconds(300);
        ASSERT_TRUE(clock->waitForThreadSleepingUntil(nextSweep));

        clock->stepWall(wallStep);
        for (auto left = idleAfter; left > std::chrono::seconds(0); left -= std::chrono::seconds(300)) {
            // The woken sweeper sleeps again once it has swept.
            clock->advance(std::chrono::seconds(300));
            nextSweep += std::chrono::seconds(300);
            ASSERT_TRUE(clock->waitForThreadSleepingUntil(nextSweep));
        }
        auto withSession = headers;
        withSession["Mcp-Session-Id"] = session;
        EXPECT_EQ(HTTPClient(server->port()).request("POST", "/mcp", withSession, requestBody(9, "ping")).status,
                  answered);
        // The agent outlives its session by a day: opening again finds it,
        // already named.
        ASSERT_FALSE(open().empty());
        {
            std::lock_guard guard(mutex);
            EXPECT_EQ(connected, std::vector<std::string>{"Scout"});
        }
        server->stop();
    }
}

TEST(MCPServer, StopOnAServerThatNeverStartedReturnsAtOnce) {
    auto server = MCPServer::create(0, bearerToken, "tolvane", "9.8", "");
    server->stop();
    EXPECT_EQ(server->sessionCount(), 0u);
}

// A page in a browser could reach the server through a name its own DNS
// points at 127.0.0.1; only loopback names are served, /health included.
TEST_F(MCPServerTest, RequestsNamingAnotherHostOrOriginAreRefusedBeforeAnythingElse) {
    struct Case {
        std::map<std::string, std::string> headers;
        int status;
    };
    const std::vector<Case> cases{
        {{{"Host", "evil.example.com"}}, 403},
        {{{"Host", "evil.example.com:8080"}}, 403},
        {{{"Host", "127.0.0.1.evil.example.com"}}, 403},
        {{{"Host", "localhost:99999x"}}, 403},
        {{{"Origin", "http://evil.example.com"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Origin", "file://"}}, 403},
        {{{"Host", "localhost:4000"}, {"Origin", "http://localhost:5173"}}, 200},
        {{{"Host", "LOCALHOST"}, {"Origin", "https://127.0.0.1"}}, 200},
        {{{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8080"}}, 200},
    };
    for (const auto& [extra, status] : cases) {
        const auto shown = extra.begin()->first + ": " + extra.begin()->second;
        // The client's own Host line comes first; the later line counts.
        auto headers = mcpHeaders();
        for (const auto& [name, value] : extra) headers[name] = value;
        HTTPClient health(server->port());
        const auto reply = health.request("GET", "/health", headers);
        EXPECT_EQ(reply.status, status) << shown;
        HTTPClient mcp(server->port());
        const auto opened = mcp.request("POST", "/mcp", headers, initializeBody());
        EXPECT_EQ(opened.status, status == 200 ? 200 : 403) << shown;
        if (status == 403) {
            EXPECT_EQ(opened.bodyJSON()["error"]["message"],
                      extra.count("Origin") ? "Forbidden: invalid Origin header" : "Forbidden: invalid Host header")
                << shown;
            EXPECT_EQ(opened.header("Connection"), "close") << shown;
        }
    }
    EXPECT_EQ(server->sessionCount(), 3u);
}

// The token is checked once the head is in: a refused client never gets to
// send the body it announced.
TEST_F(MCPServerTest, RefusalsComeBeforeTheBodyIsRead) {
    HTTPClient client(server->port());
    auto headers = mcpHeaders();
    headers["Authorization"] = "Bearer wrong";
    headers["Content-Length"] = "33554432";
    client.send("POST", "/mcp", headers);
    const auto reply = client.readHead();
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.header("Connection"), "close");
}

// A tool that waits until its call is cancelled.
MCPTool waitingTool(std::atomic<int>& started, std::atomic<int>& cancelled) {
    return MCPTool("wait", "Waits until cancelled.", json::object(), {}, {}, false,
                   [&started, &cancelled](const json&) -> std::vector<MCPContent> {
                       ++started;
                       try {
                           this_task::sleep(std::chrono::seconds(30));
                       } catch (const CancellationError&) {
                           ++cancelled;
                           throw;
                       }
                       return {};
                   });
}

// A client that gives up on a call closes its connection: the call is
// cancelled and its id is free again, whatever the client asked the answer
// to be (one JSON answer, or an event stream).
TEST_F(MCPServerTest, ACallWhoseConnectionGoesAwayIsCancelledAndItsIdIsFree) {
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    server->registerTool(waitingTool(started, cancelled));
    HTTPClient opener(server->port());
    const auto session = opener.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    const std::vector<std::string> accepts{"application/json", "text/event-stream"};
    for (std::size_t i = 0; i < accepts.size(); ++i) {
        HTTPClient caller(server->port());
        caller.send("POST", "/mcp", mcpHeaders(session, accepts[i]),
                    requestBody(7 + static_cast<int>(i), "tools/call", {{"name", "wait"}}));
        ASSERT_TRUE(testing::waitUntil([&] { return started == static_cast<int>(i + 1); })) << accepts[i];
        if (accepts[i] == "text/event-stream") caller.readHead();
        caller.close();
        EXPECT_TRUE(testing::waitUntil([&] { return cancelled == static_cast<int>(i + 1); })) << accepts[i];
    }
    // The same id again: not "already in use" once the cancelled call ended.
    EXPECT_TRUE(testing::waitUntil([&] {
        const auto reply =
            HTTPClient(server->port())
                .request("POST", "/mcp", mcpHeaders(session, "application/json"),
                         requestBody(7, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "x"}}}}));
        return reply.bodyJSON()["result"]["content"][0]["text"] == "echo: x";
    }));
}

// An app that quits with calls running answers each of them, as one JSON
// answer or on its event stream, with why it stopped them, before their
// connections close.
TEST_F(MCPServerTest, AStopWithAReasonAnswersTheCallsItEndsWithIt) {
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    server->registerTool(waitingTool(started, cancelled));
    HTTPClient opener(server->port());
    const auto session = opener.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    HTTPClient plain(server->port());
    plain.send("POST", "/mcp", mcpHeaders(session, "application/json"),
               requestBody(5, "tools/call", {{"name", "wait"}}));
    HTTPClient streamed(server->port());
    streamed.send("POST", "/mcp", mcpHeaders(session, "text/event-stream"),
                  requestBody(6, "tools/call", {{"name", "wait"}}));
    ASSERT_TRUE(testing::waitUntil([&] { return started == 2; }));
    auto streamHead = streamed.readHead();
    ASSERT_EQ(streamHead.status, 200);

    server->stop("Tolvane is quitting.");
    EXPECT_EQ(cancelled, 2);
    auto answer = plain.readHead();
    plain.readBody(answer);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.bodyJSON()["id"], 5);
    EXPECT_EQ(answer.bodyJSON()["error"]["code"], -32603) << answer.body;
    EXPECT_EQ(answer.bodyJSON()["error"]["message"], "Tolvane is quitting.");
    streamed.readBody(streamHead);
    const auto events = streamHead.events();
    ASSERT_EQ(events.size(), 1u) << streamHead.body;
    EXPECT_EQ(events[0]["id"], 6);
    EXPECT_EQ(events[0]["error"]["message"], "Tolvane is quitting.");
    EXPECT_EQ(server->sessionCount(), 0u);

    // Started again, it serves as before.
    server->start();
    HTTPClient again(server->port());
    EXPECT_EQ(again.request("POST", "/mcp", mcpHeaders(), initializeBody()).status, 200);
}

// At the connection limit only a connection that never showed the token
// makes room, the earliest such one, however long an agent's connection has
// waited for its next call; with every place an agent's, the newcomer is
// closed unanswered and the agents call on.
TEST_F(MCPServerTest, AtTheConnectionLimitOnlyAConnectionThatNeverShowedTheTokenMakesRoom) {
    struct Row {
        std::string what;
        std::vector<bool> tokens;  // of the connections there first, earliest first
        bool newcomerToken = false;
        std::optional<std::size_t> makesRoom;  // which of them is closed; none: the newcomer is
    };
    const Row rows[] = {
        {"strangers only", {false, false}, false, 0},
        {"an agent waiting longest", {true, false}, false, 1},
        {"an agent between strangers", {false, true, false}, true, 0},
        {"agents only, a stranger comes", {true, true}, false, std::nullopt},
        {"agents only, an agent comes", {true, true}, true, std::nullopt},
    };
    const auto ask = [&](HTTPClient& client, bool token) {
        return token ? client.request("POST", "/mcp", mcpHeaders(), initializeBody()).status
                     : client.request("GET", "/health", {}).status;
    };
    for (const auto& row : rows) {
        // A server of its own, which no connection of the row before holds.
        server->stop();
        server = MCPServer::create(0, bearerToken, "tolvane", "9.8", "Use the tools.");
        server->start();
        server->setConnectionLimit(row.tokens.size());
        std::vector<std::unique_ptr<HTTPClient>> first;
        for (const bool token : row.tokens) {
            first.push_back(std::make_unique<HTTPClient>(server->port()));
            EXPECT_EQ(ask(*first.back(), token), 200) << row.what;
        }
        HTTPClient newcomer(server->port());
        if (row.makesRoom) {
            EXPECT_EQ(ask(newcomer, row.newcomerToken), 200) << row.what;
        } else {
            EXPECT_THROW(ask(newcomer, row.newcomerToken), std::runtime_error) << row.what;
        }
        for (std::size_t i = 0; i < first.size(); ++i)
            if (row.makesRoom == i)
                EXPECT_TRUE(first[i]->closedByServer()) << row.what << ": connection " << i;
            else
                EXPECT_EQ(ask(*first[i], row.tokens[i]), 200) << row.what << ": connection " << i;
    }
}

// At the limit of open files the server says so once, naming the limit, and
// the connections that wait meanwhile are taken once there is room again.
TEST_F(MCPServerTest, AtTheOpenFileLimitTheLogSaysSoOnceAndWaitingConnectionsAreTakenLater) {
    HTTPClient agent(server->port());
    const auto session = agent.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    testing::LoggedErrors logged;
    // Sockets made before the limit comes down connect without a descriptor
    // more; the server has none left for them.
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) waiting.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{files};
    rlimit lowered = files;
    lowered.rlim_cur = static_cast<rlim_t>(waiting.back() + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const int fd : waiting) {
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::send(fd, health.data(), health.size(), MSG_NOSIGNAL);
    }
    const auto said = [&] {
        const auto lines = logged.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("limit of open files") != std::string::npos; });
    };
    ASSERT_TRUE(testing::waitUntil([&] { return said() > 0; }, std::chrono::seconds(10)))
        << "nothing said the open files ran out";
    EXPECT_NE(logged.lines().front().find("limit of open files (" + std::to_string(lowered.rlim_cur) + ") (ulimit -n)"),
              std::string::npos)
        << logged.lines().front();

    ::setrlimit(RLIMIT_NOFILE, &files);
    for (const int fd : waiting) {
        timeval timeout{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char answer[12];
        EXPECT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), static_cast<ssize_t>(sizeof answer));
        EXPECT_EQ(std::string(answer, sizeof answer), "HTTP/1.1 200");
        ::close(fd);
    }
    EXPECT_EQ(said(), 1);
    EXPECT_LT(timedEcho(agent, session, 2), std::chrono::seconds(10));
}

// Token holders sending large bodies together can hold no more than the
// budget: a body that doesn't fit is refused at its head, unread, until the
// others have been answered.
TEST_F(MCPServerTest, RequestBodiesShareOneBudgetOfTheBytesThatCameAndOneThatDoesNotFitIsRefused) {
    server->setRequestBodyBudget(1'000);
    const int holder = testing::connectedLoopbackSocket(server->port(), 0);
    timeval timeout{30, 0};
    ::setsockopt(holder, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string head = "POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 800\r\n\r\n";
    const std::string part = head + std::string(700, ' ');
    ASSERT_EQ(::send(holder, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));

    HTTPReply refused;
    ASSERT_TRUE(testing::waitUntil([&] {
        HTTPClient late(server->port());
        refused = late.request("POST", "/health", {}, std::string(400, ' '));
        return refused.status == 413 && late.closedByServer();
    }));
    EXPECT_EQ(refused.bodyJSON()["error"]["message"],
              "Too much request data is arriving at once: send it again in a moment.");
    // What is left still serves.
    EXPECT_EQ(HTTPClient(server->port()).request("POST", "/health", {}, std::string(300, ' ')).status, 200);
    // Its room is given back just after its answer is out: then only the
    // holder's part is held, and the rest of its body fits.
    ASSERT_TRUE(testing::waitUntil([&] { return server->requestBodyBytesHeld() == 700; }))
        << server->requestBodyBytesHeld();

    const std::string rest(100, ' ');
    ASSERT_EQ(::send(holder, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    char answer[12];
    ASSERT_EQ(::recv(holder, answer, sizeof answer, MSG_WAITALL), static_cast<ssize_t>(sizeof answer));
    EXPECT_EQ(std::string(answer, sizeof answer), "HTTP/1.1 200");
    ::close(holder);
    // Its room comes back once its answer is out.
    EXPECT_TRUE(testing::waitUntil([&] {
        return HTTPClient(server->port()).request("POST", "/health", {}, std::string(400, ' ')).status == 200;
    }));
}

// Bodies of the sizes the budget is there for. Two heads that announce the
// largest body and send nothing hold no room: another agent opens a session
// and calls a tool. Three bodies of which 20 MiB came hold 60 MiB, leaving
// room for 4 MiB and not a byte more, and the client refused in the middle
// of its 4 MiB reads its 413; clients that go away in the middle of their
// bodies give their room back.
TEST_F(MCPServerTest, BodiesOfSixtyFourMebibytesFitAtOnceAndAClientThatGoesAwayGivesItsRoomBack) {
    // Held bodies stay for as long as the test needs them.
    server->setRequestBodyStallSeconds(600);
    constexpr std::size_t twenty = 20 << 20;
    constexpr std::size_t left = (64 << 20) - 3 * twenty;
    const auto head = [&](const std::string& path, std::size_t length, const std::string& more = {}) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) +
               "\r\n" + more + "\r\n";
    };
    std::vector<int> holders;
    const auto hold = [&](const std::string& bytes) {
        holders.push_back(testing::connectedLoopbackSocket(server->port(), 0));
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const auto sent = ::send(holders.back(), rest.data(), rest.size(), MSG_NOSIGNAL);
            ASSERT_GT(sent, 0);
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
    };
    for (int i = 0; i < 2; ++i)
        hold(head("/mcp", 32 << 20,
                  "Authorization: Bearer " + bearerToken +
                      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"));
    HTTPClient agent(server->port());
    const auto opened = agent.request("POST", "/mcp", mcpHeaders(), initializeBody());
    ASSERT_EQ(opened.status, 200) << opened.body;
    const auto called = agent.request("POST", "/mcp", mcpHeaders(opened.header("Mcp-Session-Id")),
                                      requestBody(2, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "hi"}}}}));
    ASSERT_EQ(called.status, 200) << called.body;
    EXPECT_EQ(called.bodyJSON()["result"]["content"][0]["text"], "echo: hi");

    for (int i = 0; i < 3; ++i) hold(head("/health", twenty + 1) + std::string(twenty, ' '));
    // Sent is not yet read: the last of each body may still wait in the
    // sockets, and until the server holds all three a late body fits.
    ASSERT_TRUE(testing::waitUntil([&] { return server->requestBodyBytesHeld() == 3 * twenty; }))
        << server->requestBodyBytesHeld();
    HTTPReply refused;
    ASSERT_TRUE(testing::waitUntil([&] {
        HTTPClient late(server->port());
        refused = late.request("POST", "/health", {}, std::string(left + 1, ' '));
        return refused.status == 413;
    }));
    EXPECT_EQ(refused.bodyJSON()["error"]["message"],
              "Too much request data is arriving at once: send it again in a moment.");
    EXPECT_EQ(HTTPClient(server->port()).request("POST", "/health", {}, std::string(left, ' ')).status, 200);

    for (const int holder : holders) ::close(holder);
    // Their room is free again: a body of the largest size is answered.
    EXPECT_TRUE(testing::waitUntil([&] {
        return HTTPClient(server->port()).request("POST", "/health", {}, std::string(32 << 20, ' ')).status == 200;
    }));
}

// A body whose bytes stop coming doesn't hold its connection and its room
// for good; a connection that waits for its next request stays.
TEST(MCPServer, ABodyThatStopsComingIsLetGo) {
    testing::ScopedManualClock clock;
    auto server = MCPServer::create(0, bearerToken, "tolvane", "9.8", "");
    server->setRequestBodyStallSeconds(5);
    server->start();
    HTTPClient waiting(server->port());
    EXPECT_EQ(waiting.request("GET", "/health", {}).status, 200);
    HTTPClient body(server->port());
    body.sendBytes("POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nx");
    // Its head read and its first byte held at 0 s, then nothing more.
    ASSERT_TRUE(testing::waitUntil([&] { return server->requestBodyBytesHeld() == 1; }));
    // The sweep and the timer of the connections' checks. Woken at 5 s, the
    // timer runs every check due, each closing its connection or asking to
    // be run again, and then sleeps again: both back asleep means the
    // stalled body was kept.
    ASSERT_TRUE(testing::waitUntil([&] { return clock->sleepers() >= 2; }));
    const int asleep = clock->sleepers();
    clock->advance(std::chrono::seconds(5));
    // Back asleep, the timer has closed it: the end is only on its way.
    ASSERT_TRUE(testing::waitUnless([&] { return body.heardFrom(); },
                                    "the connection whose body stalled for 5 s was checked and kept", [&] {
                                        return clock->sleepers() >= asleep &&
                                               !body.heardFromWithin(std::chrono::seconds(10));
                                    }));
    EXPECT_TRUE(body.closedByServer());
    EXPECT_EQ(waiting.request("GET", "/health", {}).status, 200);
    server->stop();
}

// A head that never ends doesn't hold its connection for good, nor does a
// connection that only waits: two minutes for a whole head from the start
// or the answer before.
TEST(MCPServer, AHeadThatNeverEndsIsLetGoAfterTwoMinutes) {
    testing::ScopedManualClock clock;
    auto server = MCPServer::create(0, bearerToken, "tolvane", "9.8", "");
    server->start();
    HTTPClient waiting(server->port());
    EXPECT_EQ(waiting.request("GET", "/health", {}).status, 200);
    // Its answer's end noted before the clock moves: the client reads the
    // answer before the server is done with it, and a wait for the next
    // head begun only after the clock moved would count from then.
    ASSERT_TRUE(server->waitUntilAnswered(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    const int partial = testing::connectedLoopbackSocket(server->port(), 0);
    timeval timeout{30, 0};
    ::setsockopt(partial, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";  // no blank line yet
    ASSERT_EQ(::send(partial, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Connections are taken in the order they came: one made later being
    // answered means the partial one was taken, and its two minutes set,
    // before the clock moves.
    EXPECT_EQ(HTTPClient(server->port()).request("GET", "/health", {}).status, 200);
    clock->advance(std::chrono::seconds(120));
    char c;
    EXPECT_EQ(::recv(partial, &c, 1, 0), 0);
    EXPECT_TRUE(waiting.closedByServer());
    ::close(partial);
    server->stop();
}

// A body of some MiB (read over many reads, its room taken from the budget
// at once) is read once and answered whole, as JSON and as an event stream,
// its arguments handed on to the call's row; an initialize that large opens
// its session under the name it gives.
TEST_F(MCPServerTest, BodiesOfSomeMebibytesAreAnsweredWhole) {
    std::string large;
    for (int i = 0; large.size() < (2 << 20); ++i) large += "line " + std::to_string(i) + " \"é\"\n";
    auto opening = json::parse(initializeBody(1, "large-client"));
    opening["params"]["capabilities"]["experimental"] = {{"blob", large}};
    HTTPClient client(server->port());
    const auto opened = client.request("POST", "/mcp", mcpHeaders(), opening.dump());
    ASSERT_EQ(opened.status, 200) << opened.body;
    const auto session = opened.header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());

    const auto call = requestBody(2, "tools/call", {{"name", "echo"}, {"arguments", {{"text", large}}}});
    for (const std::string accept : {"application/json", "text/event-stream"}) {
        const auto reply = client.request("POST", "/mcp", mcpHeaders(session, accept), call);
        ASSERT_EQ(reply.status, 200) << accept;
        const auto answer = accept == "application/json" ? reply.bodyJSON() : reply.events().at(0);
        EXPECT_TRUE(answer["result"]["content"][0]["text"] == "echo: " + large) << accept;
    }
    ASSERT_TRUE(testing::waitUntil([&] { return recordedActivity().size() == 2; }));
    for (const auto& row : recordedActivity()) {
        EXPECT_EQ(row.client, "large-client");
        ASSERT_EQ(row.arguments.size(), 1u);
        EXPECT_EQ(row.arguments[0].name, "text");
        EXPECT_EQ(row.arguments[0].value.substr(0, 20), large.substr(0, 20));
        EXPECT_TRUE(row.result && row.result->starts_with("echo: line 0 "));
    }
}

// Large bodies that arrive together are read as JSON one at a time, so
// that they cost the memory of one reading at once, and a small body is read
// beside them at once: while the first of three large initializes is held
// in its read, the other two wait for their turn and one of a few bytes
// opens its session. A body is large by its bytes (one text of 4 MiB) or by
// its values (some hundred thousand small ones in well under 1 MiB, which
// cost their reading far more than a text of the same bytes).
TEST_F(MCPServerTest, LargeBodiesAreReadOneAtATimeAndASmallOneDoesNotWaitBehindThem) {
    struct Case {
        const char* name;
        json blob;
    };
    const Case cases[] = {
        {"a text of 4 MiB", std::string(4 << 20, 'x')},
        {"many small values", json(std::vector<int>(200'000, 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opening = json::parse(initializeBody(1, "large-client"));
        opening["params"]["capabilities"]["experimental"] = {{"blob", c.blob}};
        const auto body = opening.dump();
        ASSERT_LT(initializeBody(1, "small-client").size() * 100, body.size());

        std::mutex mutex;
        std::condition_variable changed;
        int reading = 0;
        int most = 0;
        int largeTold = 0;
        bool released = false;
        server->onBodyRead = [&](std::size_t bytes) {
            if (bytes < body.size()) return;
            std::unique_lock lock(mutex);
            ++largeTold;
            most = std::max(most, ++reading);
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
            --reading;
        };
        const auto locked = [&](auto look) {
            return [&, look] {
                std::lock_guard guard(mutex);
                return look();
            };
        };

        std::vector<testing::Aside<HTTPReply>> largeOpenings;
        HTTPClient small(server->port());
        testing::Aside<HTTPReply> smallOpening;
        for (int i = 0; i < 3; ++i)
            largeOpenings.push_back(testing::aside([&] {
                HTTPClient client(server->port());
                return client.request("POST", "/mcp", mcpHeaders(), body);
            }));
        // Whatever happens, the held reads go on before the clients are waited for.
        const auto release = [&] {
            std::lock_guard guard(mutex);
            released = true;
            changed.notify_all();
        };
        struct AtTheEnd {
            std::function<void()> work;
            ~AtTheEnd() { work(); }
        } releasedAtTheEnd{release};

        ASSERT_TRUE(testing::waitUnless(
            locked([&] { return largeTold == 1 && server->largeBodiesWaiting() == 2; }),
            "two large bodies were read at once", locked([&] { return most > 1; })));

        smallOpening = testing::aside(
            [&] { return small.request("POST", "/mcp", mcpHeaders(), initializeBody(1, "small-client")); });
        ASSERT_TRUE(testing::waitUnless(
            [&] { return smallOpening.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            "the small body waited for its turn behind the large ones",
            [&] { return server->largeBodiesWaiting() > 2; }));
        const auto smallReply = smallOpening.get("the small initialize's answer");
        EXPECT_EQ(smallReply.status, 200) << smallReply.body;
        EXPECT_FALSE(smallReply.header("Mcp-Session-Id").empty());
        EXPECT_TRUE(locked([&] { return reading == 1 && largeTold == 1; })());

        release();
        for (const auto& opened : largeOpenings) {
            const auto reply = opened.get("a large initialize's answer");
            EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
            EXPECT_FALSE(reply.header("Mcp-Session-Id").empty());
        }
        EXPECT_EQ(locked([&] { return most; })(), 1);
        EXPECT_EQ(locked([&] { return largeTold; })(), 3);
        server->onBodyRead = nullptr;
    }
}

// A body of more values than any call takes is refused with 413 before it
// is read as JSON, whatever the values are and however few its bytes; the
// connection goes on serving, and a body of that many values is read.
TEST_F(MCPServerTest, ABodyOfMoreValuesThanAnyCallTakesIsRefusedUnread) {
    std::vector<std::size_t> read;
    std::mutex mutex;
    server->onBodyRead = [&](std::size_t bytes) {
        std::lock_guard guard(mutex);
        read.push_back(bytes);
    };
    HTTPClient client(server->port());
    const auto opened = client.request("POST", "/mcp", mcpHeaders(), initializeBody());
    const auto session = opened.header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    const auto limit = MCPServer::maxRequestBodyValues;
    // A call of echo with the values of `extra` in its _meta beside the
    // ones the call itself holds (its object, params, name, arguments).
    const auto echoWith = [&](json extra) {
        return requestBody(
            7, "tools/call",
            {{"name", "echo"}, {"arguments", {{"text", "x"}}}, {"_meta", {{"extra", std::move(extra)}}}});
    };
    const auto envelope = JsonText(echoWith(json::array())).values() - 1;
    json keys = json::object();
    for (std::size_t i = 0; i + envelope < limit + 1; ++i) keys["k" + std::to_string(i)] = 0;
    struct Case {
        const char* name;
        std::string body;
        bool refused;
    };
    const Case cases[] = {
        {"one value past the limit of small numbers", echoWith(std::vector<int>(limit - envelope + 1, 7)),
         true},
        {"one past the limit of keys", echoWith(keys), true},
        {"the limit of small strings", echoWith(std::vector<std::string>(limit - envelope, "a")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(JsonText(c.body).values(), limit + (c.refused ? 1 : 0));
        {
            std::lock_guard guard(mutex);
            read.clear();
        }
        const auto reply = client.request("POST", "/mcp", mcpHeaders(session), c.body);
        if (c.refused) {
            EXPECT_EQ(reply.status, 413);
            EXPECT_NE(reply.bodyJSON()["error"]["message"].get<std::string>().find(std::to_string(limit)),
                      std::string::npos)
                << reply.body;
            std::lock_guard guard(mutex);
            EXPECT_TRUE(read.empty());
        } else {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.bodyJSON()["result"]["content"][0]["text"], "echo: x") << reply.body.substr(0, 300);
        }
        const auto after = client.request("POST", "/mcp", mcpHeaders(session),
                                          requestBody(8, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "y"}}}}));
        EXPECT_EQ(after.bodyJSON()["result"]["content"][0]["text"], "echo: y");
    }
}

// A client that announces a name of megabytes has its agent keep the first
// keptNameLimit characters of it, cut between characters, which is all that
// is reported and all that its calls' rows carry; its session serves as any
// other. While its initialize is being handled (held here in the report of
// its name), another client opens a session and is answered.
TEST_F(MCPServerTest, ANameOfMebibytesIsKeptCutAndNoOtherSessionWaitsWhileItIsHandled) {
    std::string huge;
    while (huge.size() < (9 << 20)) huge += "e\u0301";
    std::string kept;
    for (std::size_t i = 0; i < MCPAgent::keptNameLimit; ++i) kept += "e\u0301";

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> reported;
    bool released = false;
    server->onAgentConnected = [&](const std::string& name) {
        std::unique_lock lock(mutex);
        reported.push_back(name);
        changed.notify_all();
        if (name != "second") changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    };
    const auto release = [&] {
        std::lock_guard guard(mutex);
        released = true;
        changed.notify_all();
    };

    HTTPClient large(server->port());
    auto opening = std::async(std::launch::async, [&] {
        return large.request("POST", "/mcp", mcpHeaders(), initializeBody(1, huge));
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return !reported.empty(); }));
    }
    HTTPClient other(server->port());
    const auto otherSession =
        other.request("POST", "/mcp", mcpHeaders(), initializeBody(1, "second")).header("Mcp-Session-Id");
    const auto otherCall = other.request("POST", "/mcp", mcpHeaders(otherSession),
                                         requestBody(2, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "on"}}}}));
    const bool stillHeld = opening.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    release();
    EXPECT_TRUE(stillHeld);
    ASSERT_EQ(otherCall.status, 200) << otherCall.body;
    EXPECT_EQ(otherCall.bodyJSON()["result"]["content"][0]["text"], "echo: on");

    const auto opened = opening.get();
    ASSERT_EQ(opened.status, 200) << opened.body.substr(0, 300);
    const auto call = large.request("POST", "/mcp", mcpHeaders(opened.header("Mcp-Session-Id")),
                                    requestBody(2, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "hi"}}}}));
    ASSERT_EQ(call.status, 200) << call.body;
    EXPECT_EQ(call.bodyJSON()["result"]["content"][0]["text"], "echo: hi");
    {
        std::lock_guard guard(mutex);
        ASSERT_EQ(reported.size(), 2u);
        EXPECT_TRUE(reported[0] == kept) << reported[0].size() << " bytes reported";
    }
    ASSERT_TRUE(testing::waitUntil([&] { return recordedActivity().size() == 2; }));
    for (const auto& row : recordedActivity())
        if (row.result == "echo: hi") {
            EXPECT_TRUE(row.client == kept) << (row.client ? row.client->size() : 0);
        }
}

// Initialize calls can't pile up sessions (and their agents) without end, and
// sessions nobody ends (a crashed agent, a job that starts one per test) can't
// lock the next agent out: at the limit the session idle longest gives way,
// one running a call never does, and only with every session busy is a new
// one refused.
TEST_F(MCPServerTest, AtTheSessionLimitTheSessionIdleLongestGivesWayAndBusyOnesStay) {
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    server->registerTool(waitingTool(started, cancelled));
    server->setSessionLimit(2);
    HTTPClient client(server->port());
    const auto open = [&] { return client.request("POST", "/mcp", mcpHeaders(), initializeBody()); };
    const auto echo = [&](const std::string& session) {
        return client.request("POST", "/mcp", mcpHeaders(session),
                              requestBody(3, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "x"}}}}));
    };
    const auto used = open().header("Mcp-Session-Id");
    const auto abandoned = open().header("Mcp-Session-Id");
    ASSERT_FALSE(used.empty());
    ASSERT_FALSE(abandoned.empty());
    ASSERT_EQ(echo(used).status, 200);

    const auto newcomer = open();
    ASSERT_EQ(newcomer.status, 200) << newcomer.body;
    const auto third = newcomer.header("Mcp-Session-Id");
    EXPECT_EQ(server->sessionCount(), 2u);
    EXPECT_EQ(echo(abandoned).status, 404) << "the session idle longest gave way";
    EXPECT_EQ(echo(used).bodyJSON()["result"]["content"][0]["text"], "echo: x");

    // Both sessions in the middle of a call: neither gives way.
    std::vector<std::unique_ptr<HTTPClient>> callers;
    for (const auto& session : {used, third}) {
        callers.push_back(std::make_unique<HTTPClient>(server->port()));
        callers.back()->send("POST", "/mcp", mcpHeaders(session, "application/json"),
                             requestBody(9, "tools/call", {{"name", "wait"}}));
    }
    // A call answered before it started never starts.
    ASSERT_TRUE(testing::waitUnless([&] { return started == 2; }, "a call was answered without running",
                                    [&] {
                                        return std::ranges::any_of(
                                            callers, [](const auto& caller) { return caller->heardFrom(); });
                                    }));
    const auto refused = open();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Mcp-Session-Id"), "");
    EXPECT_EQ(refused.bodyJSON()["error"]["message"],
              "Too many MCP sessions are running calls at once: try again once one has answered.");
    EXPECT_EQ(server->sessionCount(), 2u);

    for (auto& caller : callers) caller->close();
    ASSERT_TRUE(testing::waitUntil([&] { return cancelled == 2; }));
    EXPECT_TRUE(testing::waitUntil([&] { return open().status == 200; }));
    EXPECT_EQ(server->sessionCount(), 2u);
}

// Clients that open a session and leave it without a call (a job opening
// one per test) give way to each other at the limit, however many come and
// however briefly the agent that made a call has been idle; once only
// sessions that made calls are left, the one idle longest gives way.
TEST_F(MCPServerTest, AtTheSessionLimitSessionsThatNeverMadeACallGiveWayFirst) {
    constexpr std::size_t limit = 3;
    server->setSessionLimit(limit);
    HTTPClient client(server->port());
    const auto open = [&] {
        const auto reply = client.request("POST", "/mcp", mcpHeaders(), initializeBody());
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.header("Mcp-Session-Id");
    };
    const auto echo = [&](const std::string& session) {
        return client.request("POST", "/mcp", mcpHeaders(session),
                              requestBody(3, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "x"}}}}));
    };
    const auto agent = open();
    const auto other = open();
    ASSERT_EQ(echo(agent).status, 200);
    ASSERT_EQ(echo(other).status, 200);
    std::string newcomer;
    for (int i = 0; i < 300; ++i) newcomer = open();
    EXPECT_EQ(server->sessionCount(), limit);
    EXPECT_EQ(echo(agent).bodyJSON()["result"]["content"][0]["text"], "echo: x");
    EXPECT_EQ(echo(other).bodyJSON()["result"]["content"][0]["text"], "echo: x");

    // The newcomer makes a call; with every session having made one, the
    // agent's, idle longest, gives way.
    ASSERT_EQ(echo(newcomer).status, 200);
    const auto last = open();
    EXPECT_EQ(echo(agent).status, 404);
    EXPECT_EQ(echo(other).status, 200);
    EXPECT_EQ(echo(newcomer).status, 200);
    EXPECT_EQ(echo(last).status, 200);
}

// Jobs that each open a session, make one call and leave (a CI run whose
// tests make a call each) push out each other at the limit, never an agent
// still connected that is thinking between two calls, nor one in a call.
TEST_F(MCPServerTest, AtTheSessionLimitSessionsWhoseClientLeftGiveWayBeforeConnectedOnes) {
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    server->registerTool(waitingTool(started, cancelled));
    const auto open = [this](HTTPClient& client) {
        const auto reply = client.request("POST", "/mcp", mcpHeaders(), initializeBody());
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.header("Mcp-Session-Id");
    };
    const auto echo = [this](HTTPClient& client, const std::string& session) {
        return client.request("POST", "/mcp", mcpHeaders(session),
                              requestBody(3, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "x"}}}}));
    };
    HTTPClient idle(server->port());
    const auto thinking = open(idle);
    ASSERT_EQ(echo(idle, thinking).status, 200);
    HTTPClient busy(server->port());
    const auto waiting = open(busy);
    busy.send("POST", "/mcp", mcpHeaders(waiting, "application/json"), requestBody(9, "tools/call", {{"name", "wait"}}));
    ASSERT_TRUE(testing::waitUnless([&] { return started == 1; }, "the wait was answered without running",
                                    [&] { return busy.heardFrom(); }));

    // More than twice the limit, so that had the agent's place been taken
    // it would be long gone.
    const auto jobs = 2 * MCPServer::defaultSessionLimit + 88;
    for (std::size_t i = 0; i < jobs; ++i) {
        HTTPClient job(server->port());
        const auto session = open(job);
        ASSERT_EQ(echo(job, session).status, 200) << "job " << i;
    }
    EXPECT_EQ(server->sessionCount(), MCPServer::defaultSessionLimit);
    const auto reply = echo(idle, thinking);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.bodyJSON()["result"]["content"][0]["text"], "echo: x");
    EXPECT_FALSE(busy.heardFrom()) << "the call in progress was cut off";
    busy.close();
    EXPECT_TRUE(testing::waitUntil([&] { return cancelled == 1; }));
}

// A session that has just finished a long call is the one in use: at the
// limit, the one whose last request came while that call ran gives way to a
// newcomer, not the busy one whose call started first.
TEST_F(MCPServerTest, ASessionIsInUseUntilItsLastCallEndsNotOnlyFromWhenItStarted) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    server->registerTool(MCPTool("long", "Waits for the test.", json::object(), {}, {}, false,
                                 [&entered, released](const json&) -> std::vector<MCPContent> {
                                     entered.set_value();
                                     tolvane::testing::waitReady(released, "the test's release of the call");
                                     return {MCPContent::makeText("done")};
                                 }));
    server->setSessionLimit(2);
    HTTPClient client(server->port());
    const auto open = [&] { return client.request("POST", "/mcp", mcpHeaders(), initializeBody()); };
    const auto echo = [&](const std::string& session) {
        return client.request("POST", "/mcp", mcpHeaders(session),
                              requestBody(3, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "x"}}}}));
    };
    const auto busy = open().header("Mcp-Session-Id");
    ASSERT_FALSE(busy.empty());
    HTTPClient caller(server->port());
    caller.send("POST", "/mcp", mcpHeaders(busy, "application/json"), requestBody(9, "tools/call", {{"name", "long"}}));
    const auto entering = entered.get_future();
    ASSERT_TRUE(testing::waitUnless(
        [&] { return entering.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        "the long call was answered without running", [&] { return caller.heardFrom(); }));
    const auto quick = open().header("Mcp-Session-Id");
    ASSERT_FALSE(quick.empty());
    ASSERT_EQ(echo(quick).status, 200);

    release.set_value();
    auto answered = caller.readHead();
    caller.readBody(answered);
    EXPECT_EQ(answered.bodyJSON()["result"]["content"][0]["text"], "done") << answered.body;
    ASSERT_EQ(open().status, 200);
    EXPECT_EQ(echo(quick).status, 404) << "the session used last before the long call ended gave way";
    EXPECT_EQ(echo(busy).bodyJSON()["result"]["content"][0]["text"], "echo: x");
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A sanitizer's allocator keeps what is freed (in its quarantine), whatever
// the process gives back: memory that falls back can't be seen under one.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool allocatorKeepsWhatIsFreed = true;
#else
constexpr bool allocatorKeepsWhatIsFreed = false;
#endif

// What strangers' megabyte heads took is given back once they are refused:
// the process's memory falls back to near where it was, with no request
// after them to ask for it.
TEST_F(MCPServerTest, TheMemoryOfStrangersLargeHeadsIsGivenBackAfterThem) {
    if (allocatorKeepsWhatIsFreed)
        GTEST_SKIP() << "the sanitizer's allocator keeps what is freed, whatever the process gives back";
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4'096);
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 1'500) GTEST_SKIP() << "this machine allows only " << files.rlim_cur << " open files";
    HTTPClient agent(server->port());
    const auto session = agent.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    timedEcho(agent, session, 1);
    const long before = residentKilobytes();
    const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Large: " + std::string(1 << 20, 'x');
    long most = before;
    for (int round = 0; round < 2; ++round) {
        std::vector<int> strangers;
        for (int i = 0; i < 300; ++i) {
            strangers.push_back(testing::connectedLoopbackSocket(server->port(), 10));
            ::send(strangers.back(), head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // Each is refused, its head too large.
        for (const int fd : strangers) {
            char answer[12];
            EXPECT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), static_cast<ssize_t>(sizeof answer));
            EXPECT_EQ(std::string(answer, sizeof answer).substr(0, 10), "HTTP/1.1 4");
        }
        most = std::max(most, residentKilobytes());
        for (const int fd : strangers) ::close(fd);
    }
    EXPECT_TRUE(testing::waitUntil([&] { return residentKilobytes() - before < 24 * 1024; }, std::chrono::seconds(10)))
        << "resident memory stayed " << (residentKilobytes() - before) / 1024 << " MB above where it was ("
        << (most - before) / 1024 << " MB at most)";
    std::cout << "[ heads    ] resident " << before / 1024 << " MB before, " << most / 1024 << " MB at most, "
              << residentKilobytes() / 1024 << " MB after\n";
    timedEcho(agent, session, 2);
}

// Request heads that trickle in a few bytes at a time are read as they come
// without a thread each: a thousand of them leave the process's threads
// where a handful of connections would, and an agent is answered at once.
TEST_F(MCPServerTest, TricklingHeadsHoldNoThreadsWhileAnAgentIsAnswered) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4'096);
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2'600) GTEST_SKIP() << "this machine allows only " << files.rlim_cur << " open files";
    HTTPClient agent(server->port());
    const auto session = agent.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    const auto call = [&](int id) { return timedEcho(agent, session, id); };
    call(1);
    const int before = testing::threadsOfThisProcess();
    std::vector<int> slow;
    const std::string start = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 1'000; ++i) {
        slow.push_back(testing::connectedLoopbackSocket(server->port(), 0));
        ::send(slow.back(), start.data(), start.size(), MSG_NOSIGNAL);
    }
    int most = testing::threadsOfThisProcess();
    for (int round = 0; round < 5; ++round) {
        const std::string more = "X-Slow-" + std::to_string(round) + ": 1\r\n";
        for (const int fd : slow) {
            ::send(fd, more.data(), more.size(), MSG_NOSIGNAL);
            most = std::max(most, testing::threadsOfThisProcess());
        }
        EXPECT_LT(call(10 + round), std::chrono::seconds(1));
        most = std::max(most, testing::threadsOfThisProcess());
    }
    EXPECT_LT(most - before, 32) << "threads went from " << before << " to " << most << " for 1000 slow heads";
    for (const int fd : slow) ::close(fd);
}

// Idle connections, slow ones that never finish their head and a client that
// never reads its answers are held against the server; it goes on answering
// everyone else, and its memory falls back once they leave.
TEST_F(MCPServerTest, KeepsAnsweringWhileIdleSlowAndNonReadingClientsHoldIt) {
    // Every held connection takes two descriptors in this process.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4'096);
    ::setrlimit(RLIMIT_NOFILE, &files);
    server->setConnectionLimit(MCPServer::defaultConnectionLimit);
    if (files.rlim_cur < 1'000) GTEST_SKIP() << "this machine allows only " << files.rlim_cur << " open files";
    const int room = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 4'096) - 400) / 2;
    const int idleCount = std::min(1'000, room * 2 / 3);
    const int slowCount = std::min(500, room / 3);

    HTTPClient agent(server->port());
    const auto session = agent.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    const auto call = [&](HTTPClient& client, int id) { return timedEcho(client, session, id); };
    for (int i = 0; i < 20; ++i) call(agent, 100 + i);
    const long before = residentKilobytes();

    std::vector<int> held;
    for (int i = 0; i < idleCount; ++i) held.push_back(testing::connectedLoopbackSocket(server->port(), 0));
    std::vector<int> slow;
    const std::string slowHead = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < slowCount; ++i) {
        slow.push_back(testing::connectedLoopbackSocket(server->port(), 0));
        ::send(slow.back(), slowHead.data(), slowHead.size(), MSG_NOSIGNAL);
    }
    // Pipelined requests, never read, until the server stops taking them.
    const int deaf = testing::connectedLoopbackSocket(server->port(), 0);
    const std::string ask = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string asks;
    for (int i = 0; i < 1'000; ++i) asks += ask;
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto count = ::send(deaf, asks.data(), asks.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (errno != EAGAIN) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::send(deaf, asks.data(), asks.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EAGAIN) break;
    }
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 64u * 1024 * 1024) << "the server kept reading what it could not answer";

    // The slow ones trickle on; everyone else is served meanwhile.
    const long during = residentKilobytes();
    for (int round = 0; round < 3; ++round) {
        const std::string more = "X-Slow: " + std::to_string(round) + "\r\n";
        for (const int fd : slow) ::send(fd, more.data(), more.size(), MSG_NOSIGNAL);
        HTTPClient fresh(server->port());
        EXPECT_EQ(fresh.request("GET", "/health", {}).status, 200);
        EXPECT_LT(call(agent, round), std::chrono::seconds(1));
        EXPECT_LT(call(fresh, 10 + round), std::chrono::seconds(1));
    }
    std::cout << "[ siege    ] " << idleCount << " idle, " << slowCount << " slow, 1 deaf: resident "
              << before / 1024 << " MB before, " << during / 1024 << " MB held ("
              << (during - before) * 1024 / (idleCount + slowCount + 1) << " bytes per connection)";

    for (const int fd : held) ::close(fd);
    for (const int fd : slow) ::close(fd);
    ::close(deaf);
    HTTPClient after(server->port());
    EXPECT_LT(call(after, 50), std::chrono::seconds(1));
    if (!allocatorKeepsWhatIsFreed) {
        EXPECT_TRUE(testing::waitUntil([&] {
            call(after, 50);
            return residentKilobytes() - before < 32 * 1024;
        })) << "resident memory stayed " << (residentKilobytes() - before) / 1024 << " MB above where it was";
    }
    std::cout << ", " << residentKilobytes() / 1024 << " MB after they left\n";
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Agents bearing the token, each on a session of its own, call a tool over
// and over on threads of their own until told to stop; the slowest answer
// any of them got is kept.
class CallingAgents {
  public:
    CallingAgents(std::uint16_t port, std::map<std::string, std::string> headers, int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, port, headers, i] {
                try {
                    call(port, headers, i);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "agent " << i << ": " << e.what();
                }
                std::lock_guard guard(mutex_);
                ++ended_;
                changed_.notify_all();
            });
    }
    ~CallingAgents() { stop(); }

    // Waits until every agent has made `more` calls from now on (or has
    // ended); false when they didn't within the test's deadline.
    bool waitForCalls(int more) {
        std::unique_lock lock(mutex_);
        const int wanted = calls_ + more * static_cast<int>(threads_.size());
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return calls_ >= wanted || ended_ == static_cast<int>(threads_.size()); });
    }
    // The slowest answer since the last look, and starts a new count.
    std::chrono::steady_clock::duration takeSlowest() {
        std::lock_guard guard(mutex_);
        return std::exchange(slowest_, {});
    }
    void stop() {
        stopping_ = true;
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join("the agents' last calls");
    }

  private:
    void call(std::uint16_t port, std::map<std::string, std::string> headers, int i) {
        HTTPClient client(port);
        const auto opened = client.request("POST", "/mcp", headers, initializeBody(1, "agent" + std::to_string(i)));
        headers["Mcp-Session-Id"] = opened.header("Mcp-Session-Id");
        headers["Accept"] = "application/json";
        for (int id = 2; !stopping_; ++id) {
            const auto start = std::chrono::steady_clock::now();
            const auto reply = client.request(
                "POST", "/mcp", headers,
                requestBody(id, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "still here"}}}}));
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(reply.status, 200);
            std::lock_guard guard(mutex_);
            slowest_ = std::max(slowest_, took);
            ++calls_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    int ended_ = 0;
    std::chrono::steady_clock::duration slowest_{};
    std::atomic<bool> stopping_{false};
    std::vector<testing::EndingThread> threads_;  // last: they end before the rest goes
};

// Nobody without the token slows the agents that have it: whatever many
// strangers' connections do (stay quiet, leave a head half sent, keep their
// 401, ask for what needs no token hundreds of times in one write and never
// read the answers), the agents' calls meanwhile are answered well within a
// second, not after the seconds it takes to answer the strangers.
TEST_F(MCPServerTest, StrangersWithoutTheTokenNeverKeepAgentsWaiting) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 10'000);
    ::setrlimit(RLIMIT_NOFILE, &files);
    // Both ends of every stranger's connection are in this process.
    const int strangers = static_cast<int>(std::min<rlim_t>(2'000, (files.rlim_cur - 400) / 2));
    if (strangers < 1'000) GTEST_SKIP() << "this machine allows only " << files.rlim_cur << " open files";
    struct Traffic {
        std::string what;
        std::string sent;  // in one write, once connected
        int receiveBuffer = 0;
        // Sent over and over from that many child processes instead, each
        // with `strangers` connections that connect again whenever they
        // are let go, beside a lower connection limit that they pass.
        int processes = 0;
    };
    const Traffic rows[] = {
        {"connections kept idle", "", 0},
        {"half-sent heads", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le", 0},
        {"401 POSTs kept", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}", 0},
        {"400 pipelined GET /health never read", testing::repeated("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
         2'048},
        {"400 pipelined 404s never read", testing::repeated("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400), 2'048},
        {"400 pipelined 401s never read", testing::repeated("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400), 2'048},
        {"401 POSTs sent as fast as taken, reconnecting past the limit from 4 processes",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}", 0, 4},
    };
    // Far below the seconds the strangers' answers take, far above what a
    // call takes on a loaded machine; a sanitizer makes every step of the
    // server several times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr auto bound = std::chrono::milliseconds(5'000);
#else
    constexpr auto bound = std::chrono::milliseconds(1'000);
#endif
    // The processes' strangers are twice the limit they meet.
    constexpr int perProcess = 250;
    constexpr std::size_t processesLimit = 500;
    const testing::TempDir childFolder;
    CallingAgents agents(server->port(), mcpHeaders(), 4);
    ASSERT_TRUE(agents.waitForCalls(5));
    for (const auto& row : rows) {
        agents.takeSlowest();
        std::vector<int> held;
        std::vector<std::unique_ptr<testing::ChildProcess>> children;
        const auto comeAgain = [&] {
            long again = 0;
            for (const auto& child : children) {
                const auto told = child->standardOutput();
                if (const auto last = told.rfind("again "); last != std::string::npos)
                    again += std::atol(told.c_str() + last + 6);
            }
            return again;
        };
        // And an agent that thinks between its calls: its connection is the
        // one that has waited longest for a request.
        std::optional<HTTPClient> thinking;
        std::string thinkingSession;
        const auto started = std::chrono::steady_clock::now();
        if (row.processes > 0) {
            server->setConnectionLimit(processesLimit);
            thinking.emplace(server->port());
            thinkingSession =
                thinking->request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
            timedEcho(*thinking, thinkingSession, 1);
            for (int i = 0; i < row.processes; ++i)
                children.push_back(std::make_unique<testing::ChildProcess>(
                    testing::binPath("reconnecting-strangers"),
                    std::vector<std::string>{"reconnecting-strangers", std::to_string(server->port()),
                                             std::to_string(perProcess), "120", row.sent},
                    childFolder.path()));
            for (auto& child : children)
                ASSERT_TRUE(testing::waitUnless([&] { return child->standardOutput().starts_with("connected\n"); },
                                                "the strangers' process ended",
                                                [&] { return child->waitForEnd(std::chrono::milliseconds(0)).has_value(); }))
                    << child->standardError();
        }
        for (int i = 0; i < (row.processes > 0 ? 0 : strangers); ++i) {
            held.push_back(testing::connectedLoopbackSocket(server->port(), 0, row.receiveBuffer));
            if (!row.sent.empty()) ::send(held.back(), row.sent.data(), row.sent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // Calls made once every stranger is in, for as long as the server
        // deals with what they sent, and while the processes' strangers are
        // let go and come again, many times over.
        EXPECT_TRUE(agents.waitForCalls(300)) << row.what;
        for (int round = 0; thinking && round < 3; ++round) {
            // Meanwhile more strangers came again than there are places.
            const auto before = comeAgain();
            EXPECT_TRUE(testing::waitUntil([&] { return comeAgain() >= before + static_cast<long>(processesLimit); }))
                << row.what << ": the strangers came again only " << comeAgain() - before << " times";
            EXPECT_LT(timedEcho(*thinking, thinkingSession, 10 + round), bound) << row.what;
        }
        const auto slowest = agents.takeSlowest();
        EXPECT_LT(slowest, bound) << row.what;
        children.clear();
        server->setConnectionLimit(MCPServer::defaultConnectionLimit);
        std::cout << "[ strangers] " << (row.processes > 0 ? row.processes * perProcess : strangers) << " "
                  << row.what << ": slowest agent's call "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms, the row "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                         .count()
                  << " ms\n";
        for (const int fd : held) ::close(fd);
    }
}

// A thread the system refuses to make (a limit on processes or on address
// space) ends nothing: /health and agents, many at once, are answered by
// the threads there are; and once the serving threads have all ended for
// want of work, a request waits for the system to make one and is answered
// then, without being asked again.
TEST_F(MCPServerTest, ThreadsTheSystemRefusesCostNoAnswer) {
    HTTPClient agent(server->port());
    const auto session = agent.request("POST", "/mcp", mcpHeaders(), initializeBody()).header("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    timedEcho(agent, session, 1);
    DispatchQueue::global().sync([] {});  // a worker of the global queue is there
    {
        RefusedThreadStarts refused;
        HTTPClient anyone(server->port());
        EXPECT_EQ(anyone.request("GET", "/health", {}).status, 200);
        timedEcho(agent, session, 2);
        std::vector<testing::Aside<void>> others;
        for (int i = 0; i < 8; ++i)
            others.push_back(testing::aside([&, i] {
                HTTPClient other(server->port());
                for (int call = 0; call < 5; ++call) timedEcho(other, session, 100 + 10 * i + call);
            }));
        for (auto& other : others) other.get("another agent's calls");
    }
    struct Restore {
        ~Restore() { HTTPServingPool::shared().setIdleStay(std::chrono::seconds(10)); }
    } restore;
    HTTPServingPool::shared().setIdleStay(std::chrono::milliseconds(20));
    ASSERT_TRUE(testing::waitUntil([] { return testing::threadsNamed("tolvane.http") == 0; }, std::chrono::seconds(10)));
    HTTPClient waiting(server->port());
    {
        RefusedThreadStarts refused;
        waiting.send("GET", "/health", {});
        ASSERT_TRUE(testing::waitUntil([&] { return refused.refusals() > 0; }, std::chrono::seconds(10)))
            << "the request never asked for a thread";
    }
    ASSERT_TRUE(waiting.heardFromWithin(std::chrono::seconds(10))) << "nothing asked for the thread again";
    EXPECT_EQ(waiting.readHead().status, 200);
    timedEcho(agent, session, 3);
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// In a process of its own, whose socket watcher has no thread yet: with
// every thread start refused, kept connections that sent a request wait,
// unread and unanswered but not let go; once threads can be started the
// watcher's thread is asked for again, and each connection is read and
// answered, then read again for its next request.
TEST_F(MCPServerTest, KeptConnectionsAreReadOnceTheSocketWatchersThreadCanStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [&] {
        const auto fail = [](const std::string& why) {
            std::cerr << "FAILED: " << why << std::endl;
            std::_Exit(1);
        };
        if (testing::threadsNamed("tolvane.sockets") != 0) fail("the watcher ran before the test");
        // As the app does first: the thread that asks again.
        if (!startAlarmThread()) fail("no alarm thread");
        std::vector<std::unique_ptr<HTTPClient>> kept;
        {
            RefusedThreadStarts refused;
            for (int i = 0; i < 3; ++i) {
                kept.push_back(std::make_unique<HTTPClient>(server->port()));
                kept.back()->send("GET", "/health", {});
            }
            if (!testing::waitUntil([&] { return refused.refusals() > 0; }, std::chrono::seconds(10)))
                fail("no thread was asked for");
            if (testing::threadsNamed("tolvane.sockets") != 0)
                fail("the watcher's thread started while refused");
        }
        for (auto& client : kept) {
            if (!client->heardFromWithin(std::chrono::seconds(10))) fail("a kept connection was never read");
            auto reply = client->readHead();
            client->readBody(reply);
            if (reply.status != 200) fail("answered " + std::to_string(reply.status));
        }
        for (auto& client : kept)
            if (const int status = client->request("GET", "/health", {}).status; status != 200)
                fail("the next request answered " + std::to_string(status));
        // One watcher, however often its thread was asked for.
        if (!testing::waitUntil([] { return testing::threadsNamed("tolvane.sockets") == 1; },
                                std::chrono::seconds(10)))
            fail(std::to_string(testing::threadsNamed("tolvane.sockets")) + " watcher threads");
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolvane
