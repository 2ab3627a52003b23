// The stdio transport's bounds: a line no longer than the limit, refused as
// soon as it outgrows it, and a bounded number of requests served at once.
#include "mcp/StdioTransport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "mcp/MCPProtocolServer.h"
#include "mcp/MCPProtocolTypes.h"
#include "support/TestPipe.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using nlohmann::json;

using LimitPipe = testing::TestPipe;

// What readLine() gives: the line, "end", or "too long".
std::string nextLine(StdioTransport& transport) {
    auto reading = Task<std::string>::spawn([&]() -> std::string {
        try {
            return transport.readLine().value_or("end");
        } catch (const StdioTransport::LineTooLong&) {
            return "too long";
        }
    });
    if (!reading.waitFor(std::chrono::seconds(60))) {
        reading.cancel();
        tolvane::testing::waitReady(reading, "the cancelled read's end");
        return "nothing within ten seconds";
    }
    return reading.value();
}

TEST(StdioLimitsTest, ALineOverTheLimitIsRefusedAsSoonAsItOutgrowsIt) {
    LimitPipe input;
    StdioTransport transport(input.read, -1, 16);
    input.put(std::string(16, 'a') + "\r\n");
    EXPECT_EQ(nextLine(transport), std::string(16, 'a')) << "the limit itself, CRLF or not";
    input.put(std::string(17, 'b') + "\n" + "next\n");
    EXPECT_EQ(nextLine(transport), "too long") << "a whole line over it";
    EXPECT_EQ(nextLine(transport), "next");
    // Refused before its end comes; the rest is dropped as it comes.
    input.put(std::string(40, 'c'));
    EXPECT_EQ(nextLine(transport), "too long");
    input.put(std::string(40, 'c'));
    input.put(std::string(40, 'c') + "\nafter\n");
    EXPECT_EQ(nextLine(transport), "after");
    input.put(std::string(40, 'd'));
    input.closeWrite();
    EXPECT_EQ(nextLine(transport), "too long");
    EXPECT_EQ(nextLine(transport), "end");
}

TEST(StdioLimitsTest, AConnectedReaderSkipsALineOverTheLimit) {
    LimitPipe input;
    StdioTransport transport(input.read, -1, 32);
    std::mutex mutex;
    std::vector<json> received;
    Waiter<bool> ended;
    transport.setHandlers(
        [&](const json& message) {
            std::lock_guard guard(mutex);
            received.push_back(message);
        },
        [&] { ended.resolve(true); });
    transport.connect();
    input.put("{\"text\":\"" + std::string(100, 'x') + "\"}\n{\"a\":1}\n");
    input.closeWrite();
    ASSERT_TRUE(ended.waitFor(std::chrono::seconds(60)));
    std::lock_guard guard(mutex);
    EXPECT_EQ(received, (std::vector<json>{json{{"a", 1}}}));
}

// Serves a protocol server whose "block" call waits until cancelled.
class StdioLimitsServeTest : public ::testing::Test {
  protected:
    static constexpr std::size_t maxRunning = 2;
    static constexpr std::size_t maxLine = 512;

    void SetUp() override {
        server.setListToolsHandler([] { return std::vector<MCPProtocolToolDescription>{}; });
        server.setCallToolHandler([this](const std::string& name, const json&) {
            if (name == "block") {
                blocked.fetch_add(1);
                try {
                    this_task::sleep(std::chrono::hours(1));
                } catch (const CancellationError&) {
                    blocked.fetch_sub(1);
                    throw;
                }
            }
            MCPProtocolCallResult result;
            result.content.push_back(MCPProtocolContent::makeText("called " + name));
            return result;
        });
        serving = Task<>::spawn([this] { serveStdio(server, transport, {}, maxRunning); });
        input.put(json{{"jsonrpc", "2.0"},
                       {"id", 0},
                       {"method", "initialize"},
                       {"params",
                        {{"protocolVersion", mcpLatestProtocolVersion()},
                         {"capabilities", json::object()},
                         {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}
                      .dump() +
                  "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
        ASSERT_EQ(next()["id"], 0);
    }
    void TearDown() override {
        input.closeWrite();
        tolvane::testing::waitReady(serving);
    }
    void call(int id, const std::string& name) { input.put(callLine(id, name) + "\n"); }
    static std::string callLine(int id, const std::string& name) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", name}}}}.dump();
    }
    json next() { return json::parse(nextLine(answers)); }

    LimitPipe input;
    LimitPipe output;
    StdioTransport transport{input.read, output.write, maxLine};
    StdioTransport answers{output.read, -1};
    MCPProtocolServer server{{"stdio", "1.0", "", "", true}};
    std::atomic<int> blocked{0};
    Task<> serving;
};

TEST_F(StdioLimitsServeTest, ALineOverTheLimitIsAnsweredAsAnInvalidRequest) {
    input.put(std::string(maxLine + 2, 'x'));
    EXPECT_EQ(next(), (json{{"jsonrpc", "2.0"},
                            {"id", nullptr},
                            {"error",
                             {{"code", -32600},
                              {"message", "Invalid Request: message too large: a line may hold at most 512 bytes"}}}}));
    input.put("tail\n");
    call(1, "echo");
    EXPECT_EQ(next()["result"]["content"][0]["text"], "called echo");
}

TEST_F(StdioLimitsServeTest, RequestsPastTheLimitAreRefusedAtOnceUntilOneEnds) {
    call(1, "block");
    call(2, "block");
    ASSERT_TRUE(testing::waitUntil([&] { return blocked == 2; }));
    call(3, "echo");
    const auto refused = next();
    EXPECT_EQ(refused["id"], 3);
    EXPECT_EQ(refused["error"]["code"], -32603);
    EXPECT_EQ(refused["error"]["message"],
              "Internal error: too many requests at once (at most 2 run together); send it again once one has been "
              "answered");
    // A batch's requests are each refused, its notifications left alone.
    input.put("[" + callLine(4, "echo") + ",{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}," +
              callLine(5, "echo") + "]\n");
    const auto batch = next();
    ASSERT_TRUE(batch.is_array()) << batch;
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0]["id"], 4);
    EXPECT_EQ(batch[1]["id"], 5);
    // One ends: there is room again.
    input.put(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}}.dump() +
              "\n");
    // The cancelled call's handler ends first, its place a moment later:
    // a call in between is still refused, so calls go until one is served.
    ASSERT_TRUE(testing::waitUntil([&] { return blocked == 1; }));
    int id = 6;
    json served;
    ASSERT_TRUE(testing::waitUntil([&] {
        call(id, "echo");
        served = next();
        EXPECT_EQ(served["id"], id++);
        return served.contains("result");
    }));
    EXPECT_EQ(served["result"]["content"][0]["text"], "called echo");
}

}  // namespace
}  // namespace tolvane
