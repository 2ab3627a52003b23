/*
 * Drives the MCP server by handing it message text or parsed JSON and comparing the answers it
 * returns, without a transport. A fixture supplies a server whose tools echo, fail, throw, run
 * short of memory or block, and records what reached the handler. A server takes initialize once,
 * so tests that need another revision or a refused handshake build a fresh one. Calls that block
 * run on a task of their own while the test sends further messages to the same server. Later parts
 * cover decoding of single messages, forwarding another server's tools and behaviour when
 * allocations fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/MemoryReserve.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPProtocolServer.h"
#include "FailingAllocation.h"

namespace tolvane {
namespace {

using nlohmann::json;

// A server with three tools: "echo" answers its text, "fail" answers a tool
// failure with structured content, "crash" throws, and "wait" blocks until
// its call is cancelled.
class MCPProtocolTest : public ::testing::Test {
protected:
    MCPProtocolTest() {
        server = makeServer();
    }

    // Builds a server that hasn't been initialised yet. Its handlers capture the fixture, so each
    // server made here shares the same counter, flag and waiter, and a test that swaps servers
    // midway resets them itself where that matters.
    std::unique_ptr<MCPProtocolServer> makeServer() {
        auto made = std::make_unique<MCPProtocolServer>(MCPProtocolServer::Configuration{
            "tolvane", "1.2", "Tolvane", "Use the tools.", false});
        // Lists only two of the tools the call handler knows. The server doesn't check a called
        // name against this list, so "fail", "crash" and "short" can still be called, and an
        // unknown name is refused by the handler.
        made->setListToolsHandler([] {
            return std::vector<MCPProtocolToolDescription>{
                {"echo", "Answers its text.", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}},
                {"wait", "Waits until cancelled.", json::object()},
            };
        });
        made->setCallToolHandler([this](const std::string& name, const json& arguments) {
            // Counted before the name is looked at, so each call that reaches the handler shows
            // up, whatever comes of it. The batch limit test relies on this to prove that nothing
            // ran.
            ++calls;
            // value() gives "" when there is no "text", but throws if arguments isn't an object.
            // That holds because the server refuses other kinds beforehand and passes an empty
            // object when the call has none.
            if (name == "echo")
                return MCPProtocolCallResult{{MCPProtocolContent::makeText(arguments.value("text", "")),
                                              MCPProtocolContent::makeImage("AAEC", "image/png")},
                                             std::nullopt, false};
            if (name == "fail")
                return MCPProtocolCallResult{{MCPProtocolContent::makeText("It broke.")},
                                             json{{"error", {{"code", "failed"}, {"message", "It broke."}}}}, true};
            // An ordinary exception is answered as an internal error, -32603, with its text. A
            // JSONRPCException, as thrown for an unknown name below, keeps the code it carries.
            if (name == "crash") throw std::runtime_error("the handler fell over");
            if (name == "short") {
                // The text's room is not there.
                testing::failAllocation(1);
                // 64 characters don't fit the short-string buffer of the common standard
                // libraries, so building this string has to allocate, and that is the allocation
                // made to fail.
                return MCPProtocolCallResult{
                    {MCPProtocolContent::makeText(std::string(64, 'x'))}, std::nullopt, false};
            }
            if (name == "wait") {
                // Signalled before blocking, so a test that waits for it knows the call is inside
                // the handler, and a cancellation sent afterwards has something to reach.
                started.resolve(true);
                try {
                    // Nothing ever resolves this waiter, so cancellation is the only way out.
                    Waiter<int>().wait();
                } catch (const CancellationError&) {
                    sawCancellation = true;
                    // The handler returns a result even when cancelled. Whether it is sent is up
                    // to the server: it is dropped if the client cancelled the request, and sent
                    // if the caller's task was cancelled or the server stopped.
                    return MCPProtocolCallResult{{MCPProtocolContent::makeText("Error: cancelled")}, std::nullopt, true};
                }
            }
            throw JSONRPCException(JSONRPCErrorCode::invalidParams, "Unknown tool: " + name);
        });
        return made;
    }

    // For messages that must get exactly one answer. With none it gives a null value, as front()
    // on an empty vector would be undefined, and the caller's own comparison then fails with a
    // readable message.
    json one(const std::string& text) {
        auto answers = server->receive(text);
        EXPECT_EQ(answers.size(), 1u) << text;
        return answers.empty() ? json() : answers.front();
    }

    // Completes the handshake in both steps, the request and the notice after it. An ASSERT that
    // fails in here leaves only this helper, so the test itself goes on.
    void initialize(const std::string& version = "2025-06-18") {
        auto answer = one(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + version +
                          R"(","capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})");
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        EXPECT_TRUE(server->receive(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").empty());
    }

    // The id is a JSON value because answers carry a number, a text or null, the last where no
    // usable id could be read from the message.
    static json error(json id, int code, std::string message) {
        return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", std::move(message)}}}};
    }

    // Held by pointer so that a test can replace it with one that hasn't been initialised.
    std::unique_ptr<MCPProtocolServer> server;
    Waiter<bool> started;
    // Set on the thread that runs the call and read by the test, hence atomic, like the counter
    // below.
    std::atomic<bool> sawCancellation{false};
    std::atomic<int> calls{0};
};

TEST_F(MCPProtocolTest, MalformedMessagesGetTheirExactErrors) {
    // Without the handshake, the cases that list or call tools would get "the server is not
    // initialized" instead of their own error.
    initialize();
    struct Case {
        const char* message;
        json answer;  // null: nothing is answered
    };
    // The cases share one server, so none may leave it in another state; the repeated initialize
    // is refused and the ones after it go on as before. An answer carries the message's id as soon
    // as that id is valid, even if something else is wrong, and null otherwise: "id":2 with a
    // numeric method gives 2, while "id":1.5 gives null.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", error(nullptr, -32700, "Parse error")},
        {"", error(nullptr, -32700, "Parse error")},
        {"42", error(nullptr, -32600, "Invalid Request")},
        {"[]", error(nullptr, -32600, "Invalid Request: empty batch")},
        {"[1,2]", error(nullptr, -32600, "Invalid Request: batches are not supported")},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", error(1, -32600, R"(Invalid Request: jsonrpc must be "2.0")")},
        {R"({"id":"a","method":"ping"})", error("a", -32600, R"(Invalid Request: jsonrpc must be "2.0")")},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         error(nullptr, -32600, "Invalid Request: id must be a string or an integer")},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
         error(nullptr, -32600, "Invalid Request: id must be a string or an integer")},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
         error(nullptr, -32600, "Invalid Request: id must be a string or an integer")},
        {R"({"jsonrpc":"2.0","id":2,"method":7})", error(2, -32600, "Invalid Request: method must be a string")},
        {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":"x"})",
         error(3, -32600, "Invalid Request: params must be an object or an array")},
        {R"({"jsonrpc":"2.0","id":4})", error(4, -32600, "Invalid Request: a message needs a method, a result or an error")},
        {R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", error(5, -32601, "Method not found: resources/list")},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{}})",
         error(6, -32602, "Invalid params: name must be a string")},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":["echo"]})",
         error(7, -32602, "Invalid params: tools/call takes its params as an object")},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo","arguments":"x"}})",
         error(8, -32602, "Invalid params: arguments must be an object")},
        {R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{"cursor":"next"}})",
         error(9, -32602, "Invalid params: unknown cursor")},
        {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"crash"}})",
         error(10, -32603, "Internal error: the handler fell over")},
        {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"nope"}})",
         error(11, -32602, "Invalid params: Unknown tool: nope")},
        {R"({"jsonrpc":"2.0","id":"x","method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{}}})",
         error("x", -32600, "Invalid Request: the server is already initialized")},
        // Notifications, unknown or malformed, and responses are never answered.
        {R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{"a":1}})", nullptr},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":999}})", nullptr},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":[1]})", nullptr},
        {R"({"jsonrpc":"2.0","id":12,"result":{}})", nullptr},
        {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})", nullptr},
    };
    for (const auto& c : cases) {
        auto answers = server->receive(std::string(c.message));
        if (c.answer.is_null()) {
            EXPECT_TRUE(answers.empty()) << c.message;
        } else {
            ASSERT_EQ(answers.size(), 1u) << c.message;
            EXPECT_EQ(answers.front(), c.answer) << c.message;
        }
    }
    // The id is echoed as it came: text stays text, a large number stays exact.
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":"7","method":"ping"})"), (json{{"jsonrpc", "2.0"}, {"id", "7"}, {"result", json::object()}}));
    // This is 2 to the 64th minus 1. Held as a double it would round up to 18446744073709551616,
    // and the client couldn't match the answer to its request.
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})")["id"], json(18446744073709551615ull));
}

// A revision the server knows is answered as asked. Any other string, newer like 2099-01-01 or
// meaningless like 1.0, gets the newest, 2025-06-18, and the client decides whether to go on. Only
// a missing or non-text version is an error.
TEST_F(MCPProtocolTest, VersionNegotiationAnswersTheClientsRevisionOrOurNewest) {
    struct Case {
        json requested;  // null: left out
        std::string answered;  // empty: refused with the error
        std::string errorMessage;
    };
    const std::vector<Case> cases = {
        {"2025-06-18", "2025-06-18", ""},
        {"2025-03-26", "2025-03-26", ""},
        {"2024-11-05", "2024-11-05", ""},
        {"2099-01-01", "2025-06-18", ""},
        {"1.0", "2025-06-18", ""},
        {nullptr, "", "Invalid params: protocolVersion must be a string"},
        {20250618, "", "Invalid params: protocolVersion must be a string"},
    };
    for (const auto& c : cases) {
        // An initialised server refuses a second initialize, so each case needs its own.
        server = makeServer();
        json params = {{"capabilities", json::object()}, {"clientInfo", {{"name", "agent"}, {"version", "1"}}}};
        if (!c.requested.is_null()) params["protocolVersion"] = c.requested;
        auto answer = one(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}}.dump());
        if (c.answered.empty()) {
            EXPECT_EQ(answer, error(1, -32602, c.errorMessage)) << c.requested;
            // A refused initialize changes nothing: the phase is the starting one and no revision
            // is set, so the server still waits for a proper one.
            EXPECT_EQ(server->phase(), MCPProtocolServer::Phase::awaitingInitialize);
            EXPECT_FALSE(server->protocolVersion());
            continue;
        }
        json serverInfo = {{"name", "tolvane"}, {"version", "1.2"}};
        if (c.answered == "2025-06-18") serverInfo["title"] = "Tolvane";  // titles came with 2025-06-18
        EXPECT_EQ(answer, (json{{"jsonrpc", "2.0"},
                                {"id", 1},
                                {"result",
                                 {{"protocolVersion", c.answered},
                                  {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                  {"serverInfo", serverInfo},
                                  {"instructions", "Use the tools."}}}}))
            << c.requested;
        EXPECT_EQ(server->protocolVersion(), c.answered);
    }

    // Older revisions get no structured content, which they do not know.
    server = makeServer();
    initialize("2025-03-26");
    auto failed = one(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"fail"}})");
    // The tool's result does contain structured content. Comparing the whole result, not just the
    // text, shows that it is left out here.
    EXPECT_EQ(failed["result"], (json{{"content", {{{"type", "text"}, {"text", "It broke."}}}}, {"isError", true}}));
}

// Follows one server through its phases: awaitingInitialize, initializing once initialize is
// answered, operating after the client's notice, and stopped. The steps build on one another, so
// their order can't be changed.
TEST_F(MCPProtocolTest, FullLifecycle) {
    // Before initialize only ping and initialize are served.
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
              error(1, -32600, "Invalid Request: the server is not initialized"));
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")["result"], json::object());
    // initialize never comes in a batch, and before it no batch is taken.
    EXPECT_EQ(one(R"([{"jsonrpc":"2.0","id":3,"method":"ping"}])"),
              error(nullptr, -32600, "Invalid Request: batches are not supported"));

    auto init = one(R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                    R"("capabilities":{"roots":{}},"clientInfo":{"name":"agent","version":"1"}}})");
    // The phase moves on with the answer itself, without waiting for the notice.
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(server->phase(), MCPProtocolServer::Phase::initializing);
    // Requests are served as soon as initialize is answered: over HTTP the
    // initialized notice comes on a request of its own and may arrive later.
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})")["result"]["tools"].size(), 2u);
    EXPECT_TRUE(server->receive(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").empty());
    EXPECT_EQ(server->phase(), MCPProtocolServer::Phase::operating);

    // Empty params ask for the same list as none at all. The descriptions come in the order the
    // handler gave them, and nothing is added to them, not even a null title or cursor.
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{}})"),
              (json{{"jsonrpc", "2.0"},
                    {"id", 6},
                    {"result",
                     {{"tools",
                       {{{"name", "echo"},
                         {"description", "Answers its text."},
                         {"inputSchema", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}}},
                        {{"name", "wait"}, {"description", "Waits until cancelled."}, {"inputSchema", json::object()}}}}}}}));

    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"echo","arguments":{"text":"héllo"}}})"),
              (json{{"jsonrpc", "2.0"},
                    {"id", "c1"},
                    {"result",
                     {{"content",
                       {{{"type", "text"}, {"text", "héllo"}}, {{"type", "image"}, {"data", "AAEC"}, {"mimeType", "image/png"}}}},
                      {"isError", false}}}}));
    // A call without arguments hands the handler an empty object.
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo"}})")["result"]["content"][0]["text"], "");
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"fail"}})")["result"],
              (json{{"content", {{{"type", "text"}, {"text", "It broke."}}}},
                    {"structuredContent", {{"error", {{"code", "failed"}, {"message", "It broke."}}}}},
                    {"isError", true}}));

    server->stop();
    EXPECT_EQ(server->phase(), MCPProtocolServer::Phase::stopped);
    // After stop() even a ping is refused, though it was served before initialize. The answer
    // still carries the request's id, so the client isn't left waiting.
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"), error(9, -32603, "Internal error: the server has stopped"));
}

TEST_F(MCPProtocolTest, BatchesAreTakenOnlyUnderRevisionsThatHaveThem) {
    initialize("2025-03-26");
    // Five entries go in and four answers come out, in the order of the requests: the notification
    // gets none. A bad entry is answered in its own place and doesn't keep the others from being
    // served.
    auto answers = server->receive(
        R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
        R"({"jsonrpc":"2.0","method":"notifications/whatever"},)"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a"}}},)"
        R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{}},)"
        R"(17])");
    // The answers to a batch are one message, a JSON array, so the vector has one element and the
    // array inside it has four.
    ASSERT_EQ(answers.size(), 1u);
    const auto& batch = answers.front();
    ASSERT_TRUE(batch.is_array());
    ASSERT_EQ(batch.size(), 4u);
    EXPECT_EQ(batch[0], (json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", json::object()}}));
    EXPECT_EQ(batch[1]["result"]["content"][0]["text"], "a");
    EXPECT_EQ(batch[2], error(3, -32600, "Invalid Request: initialize must not be part of a batch"));
    // The bare 17 has no id to echo, so its error carries null.
    EXPECT_EQ(batch[3], error(nullptr, -32600, "Invalid Request"));
    // A batch of notifications only has nothing to answer.
    EXPECT_TRUE(server->receive(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])").empty());

    // One request anywhere in a batch is enough. A response has an id too, so the id alone doesn't
    // make a message a request; it needs the method.
    EXPECT_TRUE(jsonrpcHasRequest(json::parse(R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","id":1,"method":"b"}])")));
    EXPECT_FALSE(jsonrpcHasRequest(json::parse(R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","id":1,"result":{}}])")));
    // A message counts as a request exactly when it decodes as one.
    for (const auto* text :
         {R"({"jsonrpc":"2.0","id":1,"method":"a"})", R"({"jsonrpc":"2.0","id":"x","method":"a","params":[]})",
          R"({"jsonrpc":"2.0","id":1,"method":"a","params":{}})", R"({"jsonrpc":"1.0","id":1,"method":"a"})",
          R"({"id":1,"method":"a"})", R"({"jsonrpc":"2.0","id":null,"method":"a"})",
          R"({"jsonrpc":"2.0","id":1.5,"method":"a"})", R"({"jsonrpc":"2.0","id":true,"method":"a"})",
          R"({"jsonrpc":"2.0","id":1,"method":7})", R"({"jsonrpc":"2.0","id":1,"method":"a","params":3})",
          R"({"jsonrpc":"2.0","method":"a"})", R"({"jsonrpc":"2.0","id":1,"result":{}})", R"([1])", R"("x")"}) {
        const auto message = json::parse(text);
        // Stays false when decode() throws, so a malformed message doesn't count as a request even
        // if it has both an id and a method.
        bool decodesAsRequest = false;
        try {
            decodesAsRequest = JSONRPCMessage::decode(message).isRequest();
        } catch (const JSONRPCException&) {
        }
        EXPECT_EQ(jsonrpcHasRequest(message), decodesAsRequest) << text;
    }
}

TEST_F(MCPProtocolTest, BatchesPastTheLimitAreRefusedWholeAndOnesAtItServed) {
    initialize("2025-03-26");
    // Each request takes its index as id, since an id that is in use is refused, and as text, so
    // that an answer can be traced to its place. Notifications differ by having no id.
    const auto batchOf = [](std::size_t count, bool requests) {
        json batch = json::array();
        for (std::size_t i = 0; i < count; ++i) {
            json message = {{"jsonrpc", "2.0"},
                            {"method", requests ? "tools/call" : "notifications/whatever"},
                            {"params", {{"name", "echo"}, {"arguments", {{"text", std::to_string(i)}}}}}};
            if (requests) message["id"] = i;
            batch.push_back(std::move(message));
        }
        return batch;
    };

    const auto served = server->receive(batchOf(jsonrpcBatchLimit, true).dump());
    ASSERT_EQ(served.size(), 1u);
    ASSERT_EQ(served.front().size(), jsonrpcBatchLimit);
    // The last answer carries the last index, 99 for a limit of 100, so the batch was served to
    // its end and in order.
    EXPECT_EQ(served.front().back()["result"]["content"][0]["text"], std::to_string(jsonrpcBatchLimit - 1));
    EXPECT_EQ(calls, static_cast<int>(jsonrpcBatchLimit));

    // One message more and none of it runs; a transport waits for the
    // refusal even when the batch holds notifications only.
    calls = 0;
    const auto refusal = error(nullptr, -32600, "Invalid Request: a batch holds at most 100 messages");
    for (const bool requests : {true, false}) {
        // Over the limit by exactly one. Together with the batch above, which is exactly at it,
        // this pins the boundary from both sides.
        const auto batch = batchOf(jsonrpcBatchLimit + 1, requests);
        EXPECT_EQ(server->receiveValue(batch), std::vector<json>{refusal}) << requests;
        EXPECT_TRUE(jsonrpcHasRequest(batch)) << requests;
    }
    // The size is checked before the first message is run: a server that stopped at the limit
    // would have made 100 calls by now.
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(jsonrpcHasRequest(batchOf(jsonrpcBatchLimit, false)));
}

TEST_F(MCPProtocolTest, CancelledCallStopsAndIsNotAnswered) {
    initialize();
    // receive() returns only when the call has ended, so it needs a task of its own for the test
    // to be able to send the cancellation meanwhile.
    auto call = Task<std::vector<json>>::spawn([this] {
        return server->receive(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"wait"}})");
    });
    // Waits until the handler runs; a cancellation sent earlier could find no such request and be
    // ignored. The minute is only an upper bound for a run that goes wrong.
    ASSERT_TRUE(started.waitFor(std::chrono::seconds(60)));

    // The same id as a number, another id, and a second request with the
    // running id reach nothing.
    EXPECT_TRUE(server->receive(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":0}})").empty());
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"echo"}})"),
              error("w", -32600, "Invalid Request: the request id is already in use"));
    // The call must still be running after the messages above. A short wait is enough, because it
    // can only fail if the call did end.
    EXPECT_FALSE(call.waitFor(std::chrono::milliseconds(50)));

    // A cancellation is matched by the request's id, here the text "w", and is itself a
    // notification without an answer.
    EXPECT_TRUE(server->receive(
                    R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w","reason":"enough"}})")
                    .empty());
    ASSERT_TRUE(call.waitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(sawCancellation);
    EXPECT_TRUE(call.value().empty());  // the cancelled request gets no answer

    // The id is free again, and the server goes on serving.
    EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"echo","arguments":{"text":"b"}}})")
                  ["result"]["content"][0]["text"],
              "b");
}

TEST_F(MCPProtocolTest, StopAndTheCallersCancellationReachRunningCalls) {
    initialize();
    // A call whose caller's task is cancelled (a connection that went away)
    // is cancelled too; the client did not cancel it, so it is answered.
    auto caller = Task<std::vector<json>>::spawn([this] {
        return server->receive(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})");
    });
    ASSERT_TRUE(started.waitFor(std::chrono::seconds(60)));
    // The cancellation travels from the task into the handler's wait, which throws and lets the
    // handler return its error result.
    caller.cancel();
    ASSERT_TRUE(caller.waitFor(std::chrono::seconds(60)));
    ASSERT_EQ(caller.value().size(), 1u);
    EXPECT_EQ(caller.value().front()["result"]["isError"], true);

    // stop() cancels a running call and returns only once it has ended.
    started = Waiter<bool>();
    sawCancellation = false;
    auto running = Task<std::vector<json>>::spawn([this] {
        return server->receive(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait"}})");
    });
    ASSERT_TRUE(started.waitFor(std::chrono::seconds(60)));
    server->stop();
    // Checked without waiting, straight after stop(). The flag can only be relied on to be set
    // here because stop() doesn't return before the handler has finished.
    EXPECT_TRUE(sawCancellation);
    ASSERT_TRUE(running.waitFor(std::chrono::seconds(60)));
    // The client didn't cancel this request, so it gets its answer even though the server is
    // stopping.
    EXPECT_EQ(running.value().size(), 1u);
}

// Decoding must keep what it reads: params may be an array as well as an object, an error's data
// survives, and writing a request gives back an equal message. An error code that isn't a number
// makes decode() throw.
TEST(JSONRPCTest, MessagesReadAndWriteBack) {
    auto request = JSONRPCMessage::decode(json::parse(R"({"jsonrpc":"2.0","id":3,"method":"m","params":[1]})"));
    EXPECT_TRUE(request.isRequest());
    EXPECT_EQ(request.params, json::parse("[1]"));
    EXPECT_EQ(request.json(), json::parse(R"({"jsonrpc":"2.0","id":3,"method":"m","params":[1]})"));

    auto failure = JSONRPCMessage::decode(
        json::parse(R"({"jsonrpc":"2.0","id":"q","error":{"code":-32601,"message":"Method not found","data":{"x":1}}})"));
    EXPECT_EQ(failure.kind, JSONRPCMessageKind::errorResponse);
    EXPECT_EQ(failure.error, (JSONRPCError{-32601, "Method not found", json{{"x", 1}}}));
    EXPECT_THROW(JSONRPCMessage::decode(json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})")),
                 JSONRPCException);

    // Bytes that are not UTF-8 in tool output do not make an answer unsendable.
    auto text = serializeJSONRPC(json{{"text", std::string("a\xff" "b")}});
    EXPECT_EQ(text, "{\"text\":\"a\xef\xbf\xbd" "b\"}");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// A server that passes on another server's tools: pages with their cursor,
// results untouched (content kinds and members it doesn't know included),
// and the client's own clientInfo told to the hook.
TEST(MCPProtocolForwardingTest, PagesResultsAndTheClientPassThroughUntouched) {
    MCPProtocolServer server({"bridge", "1", "", "", true});
    std::vector<std::optional<std::string>> cursors;
    std::vector<json> calls;
    json clientInfo;
    // Returns the page as raw JSON, which the server passes on whole. The first request has no
    // cursor and gets "page-2" to continue with; the second page has no nextCursor, which ends the
    // list.
    server.setToolPageHandler([&](const std::optional<std::string>& cursor) {
        cursors.push_back(cursor);
        json page = {{"tools", {{{"name", "tap"}, {"title", "Tap"}, {"inputSchema", {{"type", "object"}}},
                                 {"annotations", {{"readOnlyHint", false}}}}}}};
        if (!cursor) page["nextCursor"] = "page-2";
        return page;
    });
    // Holds a content kind and a member that the typed results in the tests above have no place
    // for, so an answer rebuilt from known parts would lose them.
    const json result = {{"content", {{{"type", "resource_link"}, {"uri", "file:///x"}, {"name", "x"}}}},
                         {"_meta", {{"k", 1}}}};
    // Unlike the ordinary call handler, this one gets null when the call has no arguments, so that
    // a forwarded call can leave them out as well. Each call is recorded as a two-element array,
    // for example ["tap", null].
    server.setForwardedCallHandler([&](const std::string& name, const json& arguments) {
        calls.push_back({name, arguments});
        if (name == "refused") throw JSONRPCException(JSONRPCErrorCode::invalidParams, "no");
        return result;
    });
    server.setInitializeHook([&](const json& info) { clientInfo = info; });

    server.receive(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                   R"("capabilities":{},"clientInfo":{"name":"agent","version":"3"}}})");
    // The hook has run by the time initialize is answered, so a forwarder knows the client before
    // the first request for tools arrives.
    EXPECT_EQ(clientInfo, (json{{"name", "agent"}, {"version", "3"}}));
    server.receive(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    const auto first = server.receive(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["result"]["nextCursor"], "page-2");
    EXPECT_EQ(first[0]["result"]["tools"][0]["annotations"], (json{{"readOnlyHint", false}}));
    server.receive(R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"page-2"}})");
    EXPECT_EQ(cursors, (std::vector<std::optional<std::string>>{std::nullopt, "page-2"}));
    // A cursor's meaning belongs to the page handler, but it must be a string. The ordinary list
    // handler has no pages, so there any cursor is unknown.
    const auto badCursor = server.receive(R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"cursor":7}})");
    EXPECT_EQ(badCursor[0]["error"]["code"], -32602);

    const auto called = server.receive(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"tap"}})");
    EXPECT_EQ(called[0]["result"], result);
    server.receive(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"tap","arguments":{"x":1}}})");
    const auto refused = server.receive(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"refused"}})");
    EXPECT_EQ(refused[0]["error"]["code"], -32602);
    EXPECT_EQ(calls, (std::vector<json>{{"tap", nullptr}, {"tap", {{"x", 1}}}, {"refused", nullptr}}))
        << "arguments as the call gave them: none stays none";
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// An allocation that finds no room in a call (the address space ran out)
// ends that call at most: with the reserve set aside, whichever of the
// call's allocations it is, even one in a destructor, gets the reserve's
// room and the call is answered as ever; with the reserve spent, a call
// whose own allocation fails is answered as out of memory under its id.
// Nothing escapes, a batch's other calls keep their answers, and the calls
// after it are answered as ever.
TEST_F(MCPProtocolTest, AnAllocationThatFindsNoRoomEndsItsCallAtMost) {
    // This revision is chosen because it takes batches, which half of the cases need.
    initialize("2025-03-26");
    const std::string call =
        R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"echo","arguments":{"text":"héllo"}}})";
    const std::string shortOfRoom =
        R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"short"}})";
    const std::string ping = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
    // The normal answers are recorded before anything is made to fail, and every later run is
    // measured against them.
    const json answered = one(call);
    const json pong = one(ping);
    const auto outOfMemory = error("c1", -32603, "Internal error: out of memory");
    // Hands over a message with its nth allocation set to fail, and tells through failed whether
    // that point was reached. The text is parsed before the failure is armed, so only allocations
    // from the hand-over on are counted. With n at 0 nothing is armed, which suits the "short"
    // tool, as it arms its own.
    const auto receive = [&](const std::string& text, std::int64_t n, bool& failed) {
        auto message = json::parse(text);
        std::vector<json> answers;
        testing::failAllocation(n);
        try {
            answers = server->receiveValue(std::move(message));
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "std::bad_alloc escaped at allocation " << n;
        }
        // Has to be read before the next line disarms the failure. One still pending means that
        // the call made fewer than n allocations.
        failed = !testing::allocationFailurePending();
        testing::failAllocation(0);
        return answers;
    };
    keepMemoryReserve();
    for (const bool inBatch : {false, true}) {
        SCOPED_TRACE(inBatch ? "in a batch" : "alone");
        const auto expected = inBatch ? json::array({answered, pong}) : answered;
        bool failed = true;
        // Moves the failure along by one allocation per round and ends with the first round in
        // which none failed. If a call made 50 allocations, rounds 1 to 50 would each lose one and
        // round 51 would end the loop, so the count needn't be known here.
        for (std::int64_t n = 1; failed; ++n) {
            const auto answers = receive(inBatch ? "[" + call + "," + ping + "]" : call, n, failed);
            // Past the call's last allocation, none failed.
            ASSERT_EQ(answers.size(), 1u) << "allocation " << n;
            EXPECT_EQ(answers.front(), expected) << "allocation " << n;
            // Uses the same id again, so it would be refused as already in use if the round before
            // had left its request registered.
            ASSERT_EQ(one(call), answered) << "the call after allocation " << n;
        }
    }
    {
        SCOPED_TRACE("the reserve spent");
        // Without a new-handler, operator new throws std::bad_alloc as soon as it finds no room
        // instead of calling the handler and trying again. This stands in for a reserve that has
        // nothing left to give.
        const std::new_handler kept = std::set_new_handler(nullptr);
        // A destructor puts the handler back on every way out of this block, so the calls and
        // tests that follow have it again.
        struct Restore {
            std::new_handler handler;
            ~Restore() { std::set_new_handler(handler); }
        } restore{kept};
        bool failed = false;
        EXPECT_EQ(receive(shortOfRoom, 0, failed), std::vector<json>{outOfMemory});
        // Only the entry that ran out of memory is answered with the error. The ping after it in
        // the same batch is served, so the failure doesn't spread.
        EXPECT_EQ(receive("[" + shortOfRoom + "," + ping + "]", 0, failed),
                  std::vector<json>{json::array({outOfMemory, pong})});
        EXPECT_EQ(one(call), answered);
    }
}

}  // namespace
}  // namespace tolvane
