#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "StdioBridge.h"
#include "foundation/Clock.h"
#include "mcp/MCPToolList.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// The bridge run in this process on pipes: what an agent writes and reads,
// and the bridge's standard error in a file.
class ServedBridge {
  public:
    explicit ServedBridge(const fs::path& endpointFile, const fs::path& folder) : errPath_(folder / "stderr") {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        toBridge_ = in[1];
        fromBridge_ = out[0];
        err_ = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        StdioBridge::Options options;
        options.environment.endpointFile = endpointFile;
        options.environment.endpointOverride = true;
        options.input = in[0];
        options.output = out[1];
        options.log = err_;
        bridge_ = StdioBridge::create(std::move(options));
        runner_ = std::thread([this, input = in[0], output = out[1]] {
            bridge_->run();
            ::close(input);
            ::close(output);
        });
    }
    ~ServedBridge() {
        endInput();
        runner_.join();
        ::close(fromBridge_);
        ::close(err_);
    }

    void send(const std::string& line) {
        const auto whole = line + "\n";
        ASSERT_EQ(::write(toBridge_, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
    }
    void sendMessage(const json& message) { send(message.dump()); }
    // The next line the bridge writes, parsed; a generous deadline.
    json receive() {
        for (;;) {
            if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
                auto line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return json::parse(line);
            }
            pollfd wait{fromBridge_, POLLIN, 0};
            if (::poll(&wait, 1, 20000) <= 0) {
                ADD_FAILURE() << "the bridge answered nothing";
                return nullptr;
            }
            char chunk[4096];
            const auto count = ::read(fromBridge_, chunk, sizeof chunk);
            if (count <= 0) return nullptr;
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }
    // The answer with this id; notifications on the way are skipped.
    json answer(int id) {
        for (;;) {
            auto message = receive();
            if (message.is_null() || message.value("id", json()) == id) return message;
        }
    }
    void initialize(const json& capabilities = json::object()) {
        sendMessage(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                  {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", capabilities},
                              {"clientInfo", {{"name", "served-test"}, {"version", "1"}}}}}});
        initializeAnswer = answer(1);
        sendMessage(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }
    json request(int id, const std::string& method, const json& params = json::object()) {
        sendMessage(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        return answer(id);
    }
    void endInput() {
        if (toBridge_ >= 0) ::close(std::exchange(toBridge_, -1));
    }
    std::string standardError() const { return testing::readFile(errPath_); }

    json initializeAnswer;

  private:
    fs::path errPath_;
    int toBridge_ = -1;
    int fromBridge_ = -1;
    int err_ = -1;
    std::string buffer_;
    std::shared_ptr<StdioBridge> bridge_;
    std::thread runner_;
};

const char* const notRunningHint =
    "Call this tool to start it when the user asks for something on an iPhone, iPad, simulator or emulator; the "
    "device tools then appear.";

TEST(StdioBridgeTest, AMalformedLineIsAParseErrorAndServingGoesOn) {
    TempDir dir;
    ServedBridge bridge(dir / "mcp.json", dir.path());
    bridge.send("{not json");
    const auto parseError = bridge.receive();
    EXPECT_EQ(parseError["error"]["code"], -32700);
    EXPECT_TRUE(parseError["id"].is_null());
    // An agent that sends experimental capabilities still gets through.
    bridge.initialize({{"experimental", {{"something", {{"a", 1}}}}}});
    const auto& result = bridge.initializeAnswer["result"];
    EXPECT_EQ(result["serverInfo"]["name"], "tolvane");
    EXPECT_EQ(result["serverInfo"]["version"], "0");
    EXPECT_EQ(result["serverInfo"]["title"], "Tolvane");
    EXPECT_EQ(result["capabilities"]["tools"]["listChanged"], true);
    EXPECT_EQ(result["instructions"],
              "Tolvane mirrors the iPhones and iPads connected to this Mac and lets agents control them. Its device "
              "tools aren't available yet: call tolvane_status to learn why and to check again.");
    bridge.send("[1, 2");
    EXPECT_EQ(bridge.receive()["error"]["code"], -32700);
    const auto listed = bridge.request(2, "tools/list");
    ASSERT_EQ(listed["result"]["tools"].size(), 1u);
    EXPECT_EQ(listed["result"]["tools"][0],
              (json{{"name", "tolvane_status"},
                    {"description", std::string("Tolvane's device tools aren't available: Tolvane is not running. ") +
                                        notRunningHint},
                    {"inputSchema", {{"type", "object"}, {"properties", json::object()}}}}));
    EXPECT_FALSE(listed["result"].contains("nextCursor"));
    // The end of input ends the run (the destructor waits for it).
}

TEST(StdioBridgeTest, ASavedListIsOfferedOnlyWhenItNamesToolsAndTheAppIsNotRunning) {
    TempDir dir;
    const auto endpointFile = dir / "mcp.json";
    const json tool = {{"name", "tap"}, {"description", "Taps."}, {"inputSchema", {{"type", "object"}}}};
    MCPToolList("tolvane-app", "9.1", "Saved instructions.", {tool, tool, tool}).write(endpointFile);
    {
        ServedBridge bridge(endpointFile, dir.path());
        bridge.initialize();
        EXPECT_EQ(bridge.initializeAnswer["result"]["serverInfo"]["name"], "tolvane-app");
        EXPECT_EQ(bridge.initializeAnswer["result"]["serverInfo"]["version"], "9.1");
        EXPECT_EQ(bridge.initializeAnswer["result"]["instructions"], "Saved instructions.");
        const auto listed = bridge.request(2, "tools/list");
        EXPECT_EQ(listed["result"]["tools"], json::array({tool, tool, tool}));
        EXPECT_EQ(bridge.standardError(),
                  "tolvane: Tolvane isn't running: listing the tools it saved; calling one starts it.\n");
    }
    MCPToolList("tolvane-app", "9.1", "Saved instructions.", {}).write(endpointFile);
    ServedBridge bridge(endpointFile, dir.path());
    bridge.initialize();
    EXPECT_EQ(bridge.initializeAnswer["result"]["serverInfo"]["name"], "tolvane");
    const auto listed = bridge.request(2, "tools/list");
    ASSERT_EQ(listed["result"]["tools"].size(), 1u);
    EXPECT_EQ(listed["result"]["tools"][0]["name"], "tolvane_status");
}

TEST(StdioBridgeTest, AnEndpointFileOthersMayReadIsNoAppAndItsTokenStaysUnsaid) {
    TempDir dir;
    const auto endpointFile = dir / "mcp.json";
    const std::string token = "5e1f0c2b9a8d7e6f5e1f0c2b9a8d7e6f";
    // Someone else's server would take the token: whatever listens there
    // (here this very process, which is alive) is never asked.
    testing::writeFile(endpointFile, json{{"url", "http://127.0.0.1:9/mcp"}, {"token", token}, {"enabled", false},
                                          {"pid", ::getpid()}}
                                         .dump());
    ::chmod(endpointFile.c_str(), 0644);
    ServedBridge bridge(endpointFile, dir.path());
    bridge.initialize();
    const auto listed = bridge.request(2, "tools/list");
    ASSERT_EQ(listed["result"]["tools"].size(), 1u);
    EXPECT_EQ(listed["result"]["tools"][0]["description"],
              std::string("Tolvane's device tools aren't available: Tolvane is not running. ") + notRunningHint)
        << "not the off text its contents would give";
    const auto called = bridge.request(3, "tools/call", {{"name", "tap"}, {"arguments", json::object()}});
    EXPECT_EQ(called["result"]["isError"], true);
    EXPECT_EQ(called["result"]["content"][0]["text"],
              "Tolvane is not running and could not be started. Open Tolvane on this Mac and turn on its MCP server "
              "(Settings › MCP).");
    bridge.endInput();
    const auto logged = bridge.standardError();
    EXPECT_NE(logged.find("tolvane: not using " + endpointFile.string() + ": others may read or change it (mode 0644)"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(token), std::string::npos);
}

}  // namespace
}  // namespace tolvane::bridge
