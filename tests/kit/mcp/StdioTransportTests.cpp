#include "mcp/StdioTransport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "mcp/MCPClient.h"
#include "mcp/MCPClientError.h"
#include "mcp/MCPProtocolServer.h"
#include "mcp/MCPProtocolTypes.h"
#include "support/TestPipe.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

extern char** environ;

namespace tolvane {
namespace {

using nlohmann::json;

using Pipe = testing::TestPipe;

json request(int id, const std::string& method, json params = json::object()) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

json initializeRequest(int id) {
    return request(id, "initialize",
                   {{"protocolVersion", mcpLatestProtocolVersion()},
                    {"capabilities", json::object()},
                    {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
}

json notification(const std::string& method, json params = nullptr) {
    json message = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) message["params"] = std::move(params);
    return message;
}

// The next line's message, within a minute.
json nextMessage(StdioTransport& reader) {
    auto reading = Task<std::optional<std::string>>::spawn([&] { return reader.readLine(); });
    if (!reading.waitFor(std::chrono::seconds(60))) {
        reading.cancel();
        tolvane::testing::waitReady(reading, "the cancelled read's end");
        throw std::runtime_error("no message within ten seconds");
    }
    const auto line = reading.value();
    if (!line) throw std::runtime_error("the output ended");
    return json::parse(*line);
}

TEST(StdioTransportTest, ReadsLinesCutAnywhereAndReportsTheEndOnce) {
    Pipe input;
    StdioTransport transport(input.read, -1);

    // The first read holds a whole line and a piece of the next; CRLF
    // endings and blank lines in between.
    input.put("{\"a\":1}\r\n\n  \r\n{\"b");
    EXPECT_EQ(transport.readLine(), "{\"a\":1}");
    input.put("\":2}\r\n");
    EXPECT_EQ(transport.readLine(), "{\"b\":2}");
    // A last line without its line break still counts.
    input.put("{\"c\":3}");
    input.closeWrite();
    EXPECT_EQ(transport.readLine(), "{\"c\":3}");
    EXPECT_EQ(transport.readLine(), std::nullopt);
    EXPECT_EQ(transport.readLine(), std::nullopt);
}

TEST(StdioTransportTest, ConnectedReaderHandsOverMessagesAndTellsTheEndOnce) {
    Pipe input;
    StdioTransport transport(input.read, -1);
    std::mutex mutex;
    std::vector<json> received;
    std::atomic<int> ends{0};
    Waiter<bool> ended;
    transport.setHandlers(
        [&](const json& message) {
            std::lock_guard guard(mutex);
            received.push_back(message);
        },
        [&] {
            ++ends;
            ended.resolve(true);
        });
    transport.connect();
    // A line that is not JSON, or that nests too deep, is nobody's message;
    // a batch arrives as its parts.
    input.put("{\"id\":1}\nnot json\n[{\"id\":2},{\"id\":3}]\n");
    input.put("{\"id\":9,\"result\":" + std::string(20'000, '[') + std::string(20'000, ']') +
              "}\n{\"id\":4}");
    input.closeWrite();
    ASSERT_TRUE(ended.waitFor(std::chrono::seconds(60)));
    transport.disconnect();
    EXPECT_EQ(ends, 1);
    std::lock_guard guard(mutex);
    EXPECT_EQ(received, (std::vector<json>{{{"id", 1}}, {{"id", 2}}, {{"id", 3}}, {{"id", 4}}}));
}

TEST(StdioTransportTest, SendsFromManyThreadsLeaveWholeLines) {
    Pipe pipe;
    StdioTransport writer(-1, pipe.write);
    StdioTransport reader(pipe.read, -1);
    constexpr int threads = 8;
    constexpr int perThread = 20;
    // Larger than what a pipe writes in one piece, so unserialised writes
    // would interleave.
    const std::string payload(6000, 'x');

    auto reading = Task<std::vector<json>>::spawn([&] {
        std::vector<json> messages;
        while (messages.size() < threads * perThread + 1) {
            const auto line = reader.readLine();
            if (!line) break;
            messages.push_back(json::parse(*line));
        }
        return messages;
    });
    std::vector<tolvane::testing::EndingThread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                writer.send(notification("note", {{"thread", t}, {"index", i}, {"payload", payload}}));
        });
    for (auto& sender : senders) sender.join();
    // Line breaks inside texts are escaped, and bytes that are not UTF-8
    // are replaced rather than failing the write.
    writer.send(notification("last", {{"text", std::string("two\nlines \xff")}}));

    if (!reading.waitFor(std::chrono::seconds(60))) reader.disconnect();
    const auto messages = reading.value();
    ASSERT_EQ(messages.size(), threads * perThread + 1u);
    std::map<int, int> next;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        const auto& params = messages[i]["params"];
        const int thread = params["thread"];
        EXPECT_EQ(params["index"], next[thread]++) << "thread " << thread;
        EXPECT_EQ(params["payload"], payload);
    }
    EXPECT_EQ(messages.back()["params"]["text"], "two\nlines \xEF\xBF\xBD");
}

TEST(StdioTransportTest, DisconnectAndCancellationStopABlockedRead) {
    Pipe input;
    StdioTransport transport(input.read, input.write);

    auto cancelled = Task<std::optional<std::string>>::spawn([&] { return transport.readLine(); });
    cancelled.cancel();
    EXPECT_THROW(tolvane::testing::within(cancelled), CancellationError);

    auto disconnected = Task<std::optional<std::string>>::spawn([&] { return transport.readLine(); });
    transport.disconnect();
    EXPECT_EQ(tolvane::testing::within(disconnected), std::nullopt);
    try {
        transport.send(notification("late"));
        FAIL() << "a disconnected transport sent";
    } catch (const MCPClientError& error) {
        EXPECT_EQ(error.kind(), MCPClientError::Kind::notConnected);
        EXPECT_STREQ(error.what(), "Transport not connected");
    }
}

TEST(StdioTransportTest, WritingToAClosedOutputFailsWithoutEndingTheProcess) {
    Pipe output;
    output.closeRead();
    StdioTransport transport(-1, output.write);
    EXPECT_THROW(transport.send(notification("nobody listens")), MCPClientError);
}

// Serves a protocol server in this process: the test writes its input and
// reads its output through pipes.
class StdioServeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.setListToolsHandler([] { return std::vector<MCPProtocolToolDescription>{}; });
        server.setCallToolHandler([this](const std::string& name, const json& arguments) {
            MCPProtocolCallResult result;
            if (name == "block") {
                blockStarted.resolve(true);
                try {
                    this_task::sleep(std::chrono::hours(1));
                } catch (const CancellationError&) {
                    blockCancelled.resolve(true);
                    throw;
                }
            }
            result.content.push_back(MCPProtocolContent::makeText("echo: " + arguments.value("text", "")));
            return result;
        });
        serving = Task<>::spawn([this] {
            serveStdio(server, transport, [this](std::string line) {
                linesSeen.fetch_add(1);
                return line;
            });
        });
    }
    void TearDown() override {
        input.closeWrite();
        tolvane::testing::waitReady(serving);
    }

    void put(const json& message) { input.put(message.dump() + "\n"); }

    Pipe input;
    Pipe output;
    StdioTransport transport{input.read, output.write};
    StdioTransport answers{output.read, -1};
    MCPProtocolServer server{{"stdio", "1.0", "", "", true}};
    Waiter<bool> blockStarted;
    Waiter<bool> blockCancelled;
    std::atomic<int> linesSeen{0};
    Task<> serving;
};

TEST_F(StdioServeTest, AnswersLinesRunsCallsSideBySideAndWritesNotificationsAnyTime) {
    // A line that is not JSON gets the protocol server's own parse error.
    input.put("{not json\n");
    EXPECT_EQ(nextMessage(answers),
              (json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "Parse error"}}}}));

    put(initializeRequest(1));
    const auto initialized = nextMessage(answers);
    EXPECT_EQ(initialized["id"], 1);
    EXPECT_EQ(initialized["result"]["protocolVersion"], mcpLatestProtocolVersion());
    put(notification("notifications/initialized"));

    // While one call runs, others are answered, and the server side can
    // write a notification of its own.
    put(request(2, "tools/call", {{"name", "block"}}));
    ASSERT_TRUE(blockStarted.waitFor(std::chrono::seconds(60)));
    put(request(3, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "hi"}}}}));
    EXPECT_EQ(nextMessage(answers)["result"]["content"][0]["text"], "echo: hi");
    transport.send(notification("notifications/tools/list_changed"));
    EXPECT_EQ(nextMessage(answers), notification("notifications/tools/list_changed"));

    // The cancelled call stops and is answered by nobody: the next answer is
    // the ping's.
    put(notification("notifications/cancelled", {{"requestId", 2}, {"reason", "no longer needed"}}));
    ASSERT_TRUE(blockCancelled.waitFor(std::chrono::seconds(60)));
    put(request(4, "ping"));
    EXPECT_EQ(nextMessage(answers), (json{{"jsonrpc", "2.0"}, {"id", 4}, {"result", json::object()}}));
    EXPECT_EQ(linesSeen, 7);
}

// An agent that sends its first call without waiting for the answer to
// initialize finds the session started: the call is never read as coming
// before it.
TEST_F(StdioServeTest, ACallSentBeforeTheStartsAnswerFindsTheSessionStarted) {
    input.put(initializeRequest(1).dump() + "\n" + notification("notifications/initialized").dump() + "\n" +
              request(2, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "at once"}}}}).dump() + "\n");
    const auto first = nextMessage(answers);
    EXPECT_EQ(first["id"], 1);
    EXPECT_TRUE(first.contains("result")) << first.dump();
    const auto second = nextMessage(answers);
    EXPECT_EQ(second["id"], 2);
    EXPECT_EQ(second.value(json::json_pointer("/result/content/0/text"), std::string()), "echo: at once") << second.dump();
}

TEST_F(StdioServeTest, LineNestingTooDeepGetsTheParseErrorAndServingGoesOn) {
    put(initializeRequest(1));
    nextMessage(answers);
    input.put(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":)" +
        std::string(20'000, '[') + std::string(20'000, ']') + "}}}\n");
    EXPECT_EQ(nextMessage(answers), (json{{"jsonrpc", "2.0"},
                                          {"id", nullptr},
                                          {"error", {{"code", -32700}, {"message", "Parse error"}}}}));
    put(request(3, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "on"}}}}));
    EXPECT_EQ(nextMessage(answers)["result"]["content"][0]["text"], "echo: on");
}

TEST_F(StdioServeTest, EndOfInputCancelsRunningCallsAndEndsServing) {
    put(initializeRequest(1));
    nextMessage(answers);
    put(request(2, "tools/call", {{"name", "block"}}));
    ASSERT_TRUE(blockStarted.waitFor(std::chrono::seconds(60)));
    input.closeWrite();
    ASSERT_TRUE(serving.waitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(blockCancelled.isResolved());
}

TEST_F(StdioServeTest, CancellingTheServingTaskStopsItsCallsAndItsReadingAndThrows) {
    put(initializeRequest(1));
    nextMessage(answers);
    // The blocked call holds one thread; another one reads on.
    put(request(2, "tools/call", {{"name", "block"}}));
    ASSERT_TRUE(blockStarted.waitFor(std::chrono::seconds(60)));
    put(request(3, "ping"));
    EXPECT_EQ(nextMessage(answers)["id"], 3);
    serving.cancel();
    ASSERT_TRUE(serving.waitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(blockCancelled.isResolved());
    EXPECT_THROW(serving.value(), CancellationError);
}

// tests/support/programs/mcp-stdio-server, its standard input and output on pipes.
class StdioChild {
  public:
    StdioChild() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild_.read, 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild_.write, 1);
        const auto path = testing::binPath("mcp-stdio-server").string();
        char* arguments[] = {const_cast<char*>("mcp-stdio-server"), nullptr};
        const int failed = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::system_error(failed, std::generic_category(), "posix_spawn " + path);
        toChild_.closeRead();
        fromChild_.closeWrite();
    }
    ~StdioChild() {
        closeInput();
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int input() const { return toChild_.write; }
    void kill() const { ::kill(pid_, SIGKILL); }
    int output() const { return fromChild_.read; }
    void closeInput() { toChild_.closeWrite(); }
    // The exit status, once it has exited within the time.
    std::optional<int> exitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        testing::waitUntil(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
                return status_.has_value();
            },
            timeout);
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

  private:
    Pipe toChild_;
    Pipe fromChild_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

TEST(StdioChildTest, ChildAnswersLinesAndExitsWhenItsInputEnds) {
    StdioChild child;
    StdioTransport pipes(child.output(), child.input());
    pipes.send(initializeRequest(1));
    EXPECT_EQ(nextMessage(pipes)["result"]["serverInfo"]["name"], "stdio-test");
    ASSERT_EQ(::write(child.input(), "]garbage[\n", 10), 10);
    EXPECT_EQ(nextMessage(pipes)["error"]["code"], -32700);
    pipes.send(request(2, "ping"));
    EXPECT_EQ(nextMessage(pipes)["id"], 2);
    child.closeInput();
    EXPECT_EQ(child.exitStatus(), 0);
    EXPECT_EQ(pipes.readLine(), std::nullopt);
}

TEST(StdioChildTest, ClientDrivesTheChildThroughItsStandardInputAndOutput) {
    StdioChild child;
    auto transport = std::make_shared<StdioTransport>(child.output(), child.input());
    MCPClient client(transport, {"tolvane", "0.1.0", ""});
    std::mutex mutex;
    std::vector<std::string> notifications;
    client.setNotificationHandler([&](const JSONRPCMessage& message) {
        std::lock_guard guard(mutex);
        notifications.push_back(message.method);
    });

    const auto server = client.initialize();
    EXPECT_EQ(server.serverName, "stdio-test");
    EXPECT_EQ(server.serverTitle, "Stdio Test");
    EXPECT_EQ(server.protocolVersion, mcpLatestProtocolVersion());
    EXPECT_EQ(server.capabilities, (json{{"tools", {{"listChanged", true}}}}));

    std::vector<std::string> names;
    for (const auto& tool : client.listAllTools()) names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "wait", "cancelled", "announce"}));

    const auto echoed = client.callTool("echo", {{"text", "hi"}});
    EXPECT_EQ(json(echoed.content), json::array({{{"type", "text"}, {"text", "echo: hi"}}}));
    EXPECT_FALSE(echoed.isError);

    // A notification the server writes while it answers a call.
    EXPECT_EQ(client.callTool("announce", json::object()).content[0]["text"], "announced");
    EXPECT_TRUE(testing::waitUntil([&] {
        std::lock_guard guard(mutex);
        return notifications == std::vector<std::string>{"notifications/tools/list_changed"};
    }));

    try {
        client.callTool("nope", nullptr);
        FAIL() << "an unknown tool was called";
    } catch (const MCPClientError&) {
        FAIL() << "the server's error answer came as a client failure";
    } catch (const JSONRPCException& error) {
        EXPECT_EQ(error.error().code, -32602);
        EXPECT_EQ(error.error().message, "Invalid params: Unknown tool: nope");
    }

    // A call abandoned by its id: the wait ends at once and the child's call
    // is cancelled.
    const auto waiting = client.startToolCall("wait", json::object());
    client.cancel(waiting.id(), "no longer needed");
    EXPECT_THROW(waiting.result(), CancellationError);
    EXPECT_TRUE(testing::waitUntil([&] { return client.callTool("cancelled", nullptr).content[0]["text"] == "1"; }));

    // The child's end is the transport's end: a call then waiting fails, and
    // so does every later one.
    const auto stranded = client.startToolCall("wait", json::object());
    child.kill();
    try {
        stranded.result();
        FAIL() << "a call outlived the server";
    } catch (const MCPClientError& error) {
        EXPECT_EQ(error.kind(), MCPClientError::Kind::notConnected);
    }
    EXPECT_THROW(client.ping(), MCPClientError);
}

}  // namespace
}  // namespace tolvane
