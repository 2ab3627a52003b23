#include "cli/MCPCommand.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// These, the runtime folder and every variable naming the simulators' or Android's folders
// unset while the result lives.
std::vector<std::unique_ptr<ScopedEnv>> unsetFolderVariables(std::vector<const char*> names) {
    names.insert(names.end(), {"XDG_RUNTIME_DIR", "TOLVANE_SIM_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT", "ANDROID_AVD_HOME",
                               "ANDROID_USER_HOME", "ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS",
                               "ANDROID_ADB_SERVER_PORT", "USBMUXD_SOCKET_ADDRESS", "TOLVANE_CLI_DIR", "TOLVANE_RP_DIR",
                               "TOLVANE_DEVELOPER_DISK_IMAGES", "TOLVANE_BUILDS_DIR"});
    std::vector<std::unique_ptr<ScopedEnv>> unset;
    for (const char* name : names) unset.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    return unset;
}

// The command each agent's tool takes, as `mcp setup` runs it: the bridge
// started headless, and the variables this environment gives the app it
// starts.
TEST(AgentCommands, EachClientGetsItsOwnAddCommandForTheBridge) {
    TempDir dir;
    const fs::path bridge = dir / "tol vane" / "bin" / "tolvane";
    ScopedEnv home{"HOME", (dir / "home").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    const auto unset = unsetFolderVariables({"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"});
    const std::string dataSet = "XDG_DATA_HOME=" + (dir / "data").string();
    EXPECT_EQ(agentCommandLine(AgentClient::claude, bridge),
              (std::vector<std::string>{"claude", "mcp", "add", "--scope", "user", "tolvane", "--env", dataSet, "--",
                                        bridge.string(), "--headless"}));
    EXPECT_EQ(agentCommandLine(AgentClient::codex, bridge),
              (std::vector<std::string>{"codex", "mcp", "add", "tolvane", "--env", dataSet, "--", bridge.string(),
                                        "--headless"}));
    EXPECT_EQ(displayForm(agentCommandLine(AgentClient::claude, bridge)),
              "claude mcp add --scope user tolvane --env " + dataSet + " -- \"" + bridge.string() + "\" --headless");
    EXPECT_EQ(displayForm({"a\"b c", "d"}), "\"a\\\"b c\" d") << "a shell reads it back as the same two words";
    EXPECT_EQ(agentName(AgentClient::claude), "Claude Code");
    EXPECT_EQ(agentName(AgentClient::codex), "Codex");
    EXPECT_EQ(rawValue(AgentClient::codex), "codex");
    EXPECT_EQ(fromRawValue<AgentClient>("Claude"), std::nullopt);
}

// Stand-ins for the agents' tools on a PATH of the test's own.
class AgentTools : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedEnv path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};

    void tool(const std::string& name, const std::string& script) {
        fs::create_directories(dir / "bin");
        writeFile(dir / "bin" / name, "#!/bin/sh\n" + script);
        ::chmod((dir / "bin" / name).c_str(), 0755);
    }
};

TEST_F(AgentTools, TheToolRunsWithTheArgumentsAsGivenAndItsOutputsInOneText) {
    const auto record = dir / "argv";
    tool("claude", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() +
                       "'; done\necho first\necho second >&2\necho third\nexit 0\n");
    // No shell sees the arguments: quotes, blanks and $ stay as they are.
    const std::vector<std::string> arguments = {"claude", "mcp", "add", "--", "/opt/a b/$HOME/`x`;rm"};
    auto result = runAgentCommand(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "first\nsecond\nthird\n");
    EXPECT_EQ(readFile(record), "mcp\nadd\n--\n/opt/a b/$HOME/`x`;rm\n");
}

TEST_F(AgentTools, StatusesAreTheToolsOwnAndAMissingToolIs127) {
    tool("codex", "echo 'already added' >&2\nexit 3\n");
    auto result = runAgentCommand({"codex", "mcp", "add"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, "already added\n");
    EXPECT_EQ(runAgentCommand({"claude", "mcp"}).status, 127);
    tool("claude", "kill -TERM $$\n");
    EXPECT_EQ(runAgentCommand({"claude"}).status, 128 + SIGTERM);
}

TEST_F(AgentTools, MuchOutputDoesntStallTheTool) {
    tool("claude", "i=0; while [ $i -lt 2000 ]; do echo 'a line of output that fills the pipe quickly'; i=$((i+1)); done\n");
    auto result = runAgentCommand({"claude"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.size(), 2000u * 45);
}

TEST_F(AgentTools, InvalidUTF8IsReplaced) {
    tool("claude", "printf 'ok\\377\\n'\n");
    EXPECT_EQ(runAgentCommand({"claude"}).output, "ok\xEF\xBF\xBD\n");
}

TEST(MCPTexts, TheStatusLinesFollowTheSwitchAndTheServer) {
    const std::string bridge = "/opt/tolvane/bin/tolvane";
    struct Case {
        nlohmann::json enabled, running;
        std::string first;
    };
    const std::vector<Case> cases = {
        {false, false, "MCP server: off"},
        {false, true, "MCP server: off"},
        {true, false, "MCP server: on, not listening (Tolvane isn't running: it starts with it)"},
        {true, true, "MCP server: on, listening at http://127.0.0.1:48000/mcp"},
        {"true", true, "MCP server: off"},
        {true, 1, "MCP server: on, not listening (Tolvane isn't running: it starts with it)"},
    };
    for (const auto& c : cases) {
        nlohmann::json state = {{"enabled", c.enabled}, {"running", c.running}, {"port", 48000},
                                {"url", "http://127.0.0.1:48000/mcp"}, {"bridge", bridge}, {"error", "busy"}};
        EXPECT_EQ(mcpStatusText(state, true), c.first + "\nBridge: " + bridge) << state.dump();
    }
    // With no copy running, the switch that is off is the window's: a run
    // without one serves all the same.
    EXPECT_EQ(mcpStatusText({{"enabled", false}, {"running", false}, {"bridge", bridge}}, false),
              "MCP server: off in the window (tolvane-cli mcp on); a headless run always serves it\nBridge: " +
                  bridge);
    EXPECT_EQ(mcpSwitchText(true, false), "MCP server on (from Tolvane's next launch).");
    EXPECT_EQ(mcpSwitchText(false, true), "MCP server off.");
}

TEST(MCPTexts, TheClientConfigurationRunsTheBridgeHeadless) {
    TempDir dir;
    ScopedEnv home{"HOME", (dir / "home").string()};
    const auto unset = unsetFolderVariables({"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"});
    EXPECT_EQ(mcpClientConfig("/opt/tolvane/bin/tolvane"),
              nlohmann::json::parse(
                  R"({"mcpServers":{"tolvane":{"args":["--headless"],"command":"/opt/tolvane/bin/tolvane"}}})"));
    ScopedEnv avds{"ANDROID_AVD_HOME", "/srv/avd"};
    EXPECT_EQ(mcpClientConfig("/opt/tolvane/bin/tolvane")["mcpServers"]["tolvane"]["env"],
              (nlohmann::json{{"ANDROID_AVD_HOME", "/srv/avd"}}));
    // The adb server the shell names, so that the bridge's app asks the one
    // scripts/run's app asks.
    ScopedEnv adb{"ANDROID_ADB_SERVER_PORT", "5137"};
    EXPECT_EQ(mcpClientConfig("/opt/tolvane/bin/tolvane")["mcpServers"]["tolvane"]["env"],
              (nlohmann::json{{"ANDROID_AVD_HOME", "/srv/avd"}, {"ANDROID_ADB_SERVER_PORT", "5137"}}));
}

}  // namespace
}  // namespace tolvane
