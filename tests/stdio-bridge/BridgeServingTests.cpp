#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ServedBridge.h"
#include "StdioBridge.h"
#include "foundation/Clock.h"
#include "mcp/MCPToolList.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::testing::TempDir;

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
              "Tolvane mirrors the iPhones and iPads connected to this computer and lets agents control them. Its device "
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
              "Tolvane is not running and could not be started. Open Tolvane on this computer and turn on its MCP server "
              "(Edit › Settings… › MCP).");
    bridge.endInput();
    const auto logged = bridge.standardError();
    EXPECT_NE(logged.find("tolvane: not using " + endpointFile.string() + ": others may read or change it (mode 0644)"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(token), std::string::npos);
}

}  // namespace
}  // namespace tolvane::bridge
