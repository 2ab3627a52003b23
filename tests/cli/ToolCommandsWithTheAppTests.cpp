// tools, call and headless against the real app, run from an install prefix
// of the test's own: a call opens it headless and runs a real tool through
// its command-line server, tools lists what its MCP server registered (and
// its saved list once it has quit), and headless keeps it in the tool's
// terminal until a termination signal is passed on.
#include <csignal>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "RealAppTest.h"
#include "TestSupport.h"
#include "cli/AppStateQueries.h"
#include "cli/TargetApp.h"
#include "platform/ProcessList.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::ScopedEnv;

class ToolCommandsWithTheApp : public testing::RealAppTest {
  protected:
    // Waits until the app the headless command started has its MCP server
    // ready, and notes the app's process.
    ::testing::AssertionResult servesHeadless(const ChildProcess& run) {
        if (!testing::waitUntil([&] { return run.standardOutput().find("\"mcp_ready\"") != std::string::npos; },
                                std::chrono::seconds(90)))
            return ::testing::AssertionFailure() << run.standardOutput() << run.standardError();
        const auto copies = TargetApp::resolve().runningCopies();
        if (copies.size() != 1) return ::testing::AssertionFailure() << copies.size() << " copies run";
        appPid = copies[0].pid;
        return ::testing::AssertionSuccess();
    }

    static std::set<std::string> names(const json& listed) {
        std::set<std::string> found;
        for (const auto& tool : listed["tools"]) found.insert(tool["name"].get<std::string>());
        return found;
    }
};

TEST_F(ToolCommandsWithTheApp, ACallOpensTheAppAndToolsListsWhatItsServerRegistered) {
    const auto listed = cli({"call", "list_devices", "--launch", "--headless", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_NE(listed.err.find("Opening Tolvane headless (no window)…"), std::string::npos) << listed.err;
    const auto devices = json::parse(listed.out);
    EXPECT_TRUE(devices.contains("devices")) << listed.out;
    const auto copies = TargetApp::resolve().runningCopies();
    ASSERT_EQ(copies.size(), 1u);
    appPid = copies[0].pid;

    const auto running = cli({"tools", "--json"});
    ASSERT_EQ(running.status, 0) << running.err;
    const auto fromApp = names(json::parse(running.out));
    for (const char* tool : {"list_devices", "tap", "take_screenshot", "batch_commands"})
        EXPECT_TRUE(fromApp.contains(tool)) << tool;

    const auto unknown = cli({"call", "no_such_tool", "--json"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_EQ(json::parse(unknown.out)["error"]["message"], "Unknown tool: no_such_tool");

    // Once the app has gone, the list its MCP server saved serves.
    ::kill(*appPid, SIGTERM);
    ASSERT_TRUE(testing::waitUntil([&] { return !ProcessList::machine().start(*appPid); }, std::chrono::seconds(60)));
    ASSERT_TRUE(fs::exists(savedToolListURL()));
    const auto saved = cli({"tools", "--json"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(names(json::parse(saved.out)), fromApp);
}

TEST_F(ToolCommandsWithTheApp, HeadlessKeepsTheAppInThisTerminalUntilItIsTerminated) {
    ChildProcess run(testing::binPath("tolvane-cli"), {"tolvane-cli", "headless", "--json", "--port", mcpPort.text()},
                     dir.path());
    ASSERT_TRUE(servesHeadless(run));
    EXPECT_EQ(ProcessList::machine().arguments(*appPid),
              (std::optional<std::vector<std::string>>{
                  {(prefix / "bin" / "Tolvane").string(), "--headless", "--port", mcpPort.text(), "--json"}}));

    // The app answers other commands meanwhile, and never as another copy.
    const auto tools = cli({"tools", "--json"});
    EXPECT_EQ(tools.status, 0) << tools.err;

    run.signal(SIGTERM);
    const auto end = run.waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, ChildProcess::exitedWith(0));
    EXPECT_FALSE(ProcessList::machine().start(*appPid));
}

TEST_F(ToolCommandsWithTheApp, ControlCIsTheAppsToQuitOn) {
    ChildProcess run(testing::binPath("tolvane-cli"), {"tolvane-cli", "headless", "--json", "--port", mcpPort.text()},
                     dir.path());
    ASSERT_TRUE(servesHeadless(run));
    // The terminal's Ctrl-C reaches the whole foreground group: the tool
    // stays, and ends once the app has quit, with the app's status.
    run.signal(SIGINT);
    ::kill(*appPid, SIGINT);
    const auto end = run.waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, ChildProcess::exitedWith(0));
    EXPECT_FALSE(ProcessList::machine().start(*appPid));
    EXPECT_NE(run.standardOutput().find("\"quit\""), std::string::npos) << run.standardOutput();
}

}  // namespace
}  // namespace tolvane
