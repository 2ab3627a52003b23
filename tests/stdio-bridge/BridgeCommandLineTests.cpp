// The built bridge as a person and an agent start it: --help and --version
// answered at once while standard input stays open (no MCP is awaited), and
// the configuration tolvane-cli prints for an agent, which starts the app
// from a fresh home with the folders and the Android SDK of the user's runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "ServedBridge.h"
#include "mcp/MCPEndpointFile.h"
#include "support/TestSupport.h"

extern char** environ;

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::testing::ChildProcess;

std::vector<std::string> thisEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

// "<version> (<build>)" as the build's information dictionary gives them.
std::string builtVersion() {
    const auto info =
        json::parse(testing::readFile(testing::binPath("tolvane").parent_path().parent_path() / "share" / "tolvane" /
                                      "Info.json"));
    return info["CFBundleShortVersionString"].get<std::string>() + " (" + info["CFBundleVersion"].get<std::string>() +
           ")";
}

TEST(BridgeCommandLine, HelpAndVersionAnswerAtOnceWithTheInputStillOpen) {
    const auto program = testing::binPath("tolvane");
    struct Case {
        std::vector<std::string> arguments;
        std::string begins;
    };
    const std::vector<Case> cases = {
        {{"--help"}, "tolvane: the MCP server coding agents start."},
        {{"--headless", "-h"}, "tolvane: the MCP server coding agents start."},
        {{"--version"}, "tolvane " + builtVersion() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        BridgeProcess bridge(program, c.arguments, thisEnvironment());
        ASSERT_EQ(bridge.endsWithinDeadline(std::chrono::seconds(30)), 0) << "it waited for MCP on its input";
        const auto said = bridge.output();
        EXPECT_TRUE(said.starts_with(c.begins)) << said;
        if (c.arguments.back() == "--version") continue;
        // The line that adds this very program to an agent, started headless.
        EXPECT_NE(said.find("claude mcp add --scope user tolvane "), std::string::npos) << said;
        EXPECT_NE(said.find(" -- " + program.string() + " --headless\n"), std::string::npos) << said;
        EXPECT_NE(said.find("Edit \u203A Settings\u2026 \u203A MCP"), std::string::npos) << said;
    }
}

// What `tolvane-cli mcp config` prints, started the way an MCP client starts
// it (the official SDK hands on only HOME, LOGNAME, PATH, SHELL, TERM and
// USER of its own environment), serves the agent's first call from a home
// where nothing runs, on a machine without a display: the app it starts
// serves MCP, and lists the stand-in SDK's emulator scripts/run would show.
TEST(BridgeCommandLine, TheConfigurationTheCommandLinePrintsServesAnAgentFromAFreshHome) {
    struct Home : testing::AppTestHome {
    } home;
    testing::ScopedEnv display{"DISPLAY", nullptr}, wayland{"WAYLAND_DISPLAY", nullptr},
        platform{"QT_QPA_PLATFORM", nullptr}, headless{"TOLVANE_HEADLESS", nullptr};
    const auto avds = home.dir / "data" / "tolvane-standins" / "Android" / "avd";
    fs::create_directories(avds);
    {
        ChildProcess make(testing::binPath("tolvane-make-avd"), {"tolvane-make-avd", "--home", avds.string()},
                          home.dir.path());
        ASSERT_EQ(make.waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(0)) << make.standardError();
    }
    fs::create_directories(home.dir / "cli");
    ChildProcess cli(testing::binPath("tolvane-cli"), {"tolvane-cli", "mcp", "config"}, home.dir / "cli");
    ASSERT_EQ(cli.waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(0)) << cli.standardError();
    const auto configuration = json::parse(cli.standardOutput(), nullptr, false);
    ASSERT_TRUE(configuration.is_object()) << cli.standardOutput();
    const auto server = configuration["mcpServers"]["tolvane"];
    ASSERT_TRUE(server.contains("command")) << cli.standardOutput();

    std::vector<std::string> environment;
    for (const char* handedOn : {"HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER",
                                 // The test's own: what the app starts ends with the test, and
                                 // the app finds no desktop bus of the developer's.
                                 "TOLVANE_TEST_LIFELINE", "TOLVANE_PROCESS_SCOPE", "DBUS_SESSION_BUS_ADDRESS"})
        if (const char* value = std::getenv(handedOn)) environment.push_back(std::string(handedOn) + "=" + value);
    const auto passed = server.value("env", json::object());
    for (const auto& [key, value] : passed.items())
        environment.push_back(key + "=" + value.get<std::string>());
    std::optional<MCPEndpoint> endpoint;
    {
        BridgeProcess bridge(server["command"].get<std::string>(), server["args"].get<std::vector<std::string>>(),
                             environment);
        bridge.initialize();
        bridge.sendMessage({{"jsonrpc", "2.0"},
                            {"id", 2},
                            {"method", "tools/call"},
                            {"params", {{"name", "list_devices"}, {"arguments", json::object()}}}});
        const auto answer = bridge.answer(2, 120000);
        endpoint = MCPEndpointFile::read(home.dir / "data" / "Tolvane" / "mcp.json");
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        EXPECT_NE(answer["result"].value("isError", false), true) << answer.dump();
        EXPECT_NE(answer.dump().find("Pixel 9 API 35"), std::string::npos) << answer.dump();
    }
    // The app outlives the bridge that started it; end it here.
    ASSERT_TRUE(endpoint && endpoint->pid && *endpoint->pid > 0);
    const pid_t started = *endpoint->pid;
    ::kill(started, SIGTERM);
    EXPECT_TRUE(testing::waitUntil([&] { return ::kill(started, 0) != 0; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tolvane::bridge
