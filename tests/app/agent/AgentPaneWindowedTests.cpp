// The agent surfaces of the windowed app as a person works them, under
// Xvfb: the agent pane's switch in the main window's inspector found by its
// accessible name on the desktop's accessibility bus and clicked with the
// mouse, judged by the app's own MCP server on its loopback port closing and
// opening again; then the MCP button of a simulator's control bar, whose
// popover (read off the screen with the app's own text recogniser) leads to
// the agent activity.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <nlohmann/json.hpp>

#include "../shell/AccessibleAppFixture.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "LoopbackListener.h"
#include "Deadlines.h"
#include "foundation/HostWords.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct WindowedAgentPaneFixture : AccessibleAppFixture {
    HeldPort mcp;  // the app's MCP port, kept from everyone else

    bool clickControl(const std::string& name, const std::string& role) {
        const auto found = access->waitFor(name, role);
        if (!found) return false;
        clickAt(found->middleX(), found->middleY());
        return true;
    }
    bool serverBecomes(bool answering) {
        return waitUntil([&] { return loopbackPortAnswers(mcp.port()) == answering; },
                         std::chrono::seconds(60));
    }
};

}  // namespace

TEST_F(WindowedAgentPaneFixture,
       TheInspectorsSwitchStopsAndStartsTheServerAndTheMCPButtonLeadsToTheActivity) {
    const auto udid = simulators.create("Agent Phone");
    simulators.boot(udid);
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json",
              nlohmann::json{{"autoMirror", true}, {"mcpEnabled", true}, {"mcpPort", mcp.port()}}.dump());
    start();
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    ASSERT_TRUE(serverBecomes(true)) << appLog();

    // With the simulator chosen, the inspector's Agent tab shows the agent
    // pane: its switch off closes the port.
    const auto row = access->waitFor("Agent Phone", "tree item");
    ASSERT_TRUE(row) << access->describe();
    clickAt(row->middleX(), row->middleY());
    ASSERT_TRUE(clickControl("Agent", "page tab")) << access->describe();
    ASSERT_TRUE(clickControl("MCP Server", "check box")) << access->describe();
    EXPECT_TRUE(serverBecomes(false)) << appLog();
    display->screenshot(artifactPath("agent-pane-off.png"));
    // And on again opens it.
    ASSERT_TRUE(clickControl("MCP Server", "check box")) << access->describe();
    EXPECT_TRUE(serverBecomes(true)) << appLog();

    // Away on the Info tab, the simulator's control bar ends with the MCP
    // button; its popover names the device and leads back.
    ASSERT_TRUE(clickControl("Info", "page tab")) << access->describe();
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& element : access->elements())
                if (element.name == "MCP Server" && element.role == "check box") return false;
            return true;
        },
        std::chrono::seconds(30)))
        << access->describe();
    ASSERT_TRUE(clickControl("MCP", "push button")) << access->describe();
    // (A popover is a popup, which the bus doesn't list: it is read off the screen.)
    ASSERT_TRUE(showsText("Let Agents Use Agent Phone", "mcp-popover.png")) << appLog();
    EXPECT_TRUE(showsText("MCP Settings", "mcp-popover.png"));
    // The popup holds the keyboard (the pointer's clicks don't reach it
    // here): Shift+Tab steps back to MCP Settings…, then to Agent Activity,
    // which Space presses.
    display->run({"xdotool", "key", "--delay", "150", "shift+Tab", "shift+Tab"});
    display->screenshot(artifactPath("focused.png"));
    display->run({"xdotool", "key", "space"});
    EXPECT_TRUE(waitUntil(
        [&] { return !TextRecognizer::find("Let Agents Use Agent Phone", screenText("after-activity.png")); },
        std::chrono::seconds(60)));
    // The inspector is told to show its Agent tab.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto stored =
                nlohmann::json::parse(readFile(dir / "config" / "Tolvane" / "defaults.json"), nullptr, false);
            return stored.is_object() && stored.value("inspectorTab", "") == "Agent";
        },
        std::chrono::seconds(30)))
        << readFile(dir / "config" / "Tolvane" / "defaults.json");
    // The inspector shows the agent pane, its switch still on.
    EXPECT_TRUE(access->waitFor("MCP Server", "check box")) << access->describe();
    EXPECT_TRUE(loopbackPortAnswers(mcp.port()));
}

namespace {

// An agent's calls made with the official MCP client through the stdio
// bridge, as an agent on this computer makes them.
std::string agentCalls(const std::filesystem::path& folder, const std::string& client,
                       const nlohmann::json& calls) {
    std::filesystem::create_directories(folder);
    ChildProcess node("/usr/bin/node",
                      {"node", sourcePath("tests/support/node/agent-calls.mjs").string(),
                       binPath("tolvane").string(), client, calls.dump()},
                      folder);
    const auto end = node.waitForEnd(std::chrono::seconds(120));
    return node.standardOutput() + node.standardError() +
           (end && end->exited && end->code == 0 ? "" : "[failed]");
}

}  // namespace

// Two agents' calls, made with the official MCP client through the stdio
// bridge, show in the agent pane's activity with their arguments, the
// secret one's text only as its length; the risky one waits for the
// approval sheet.
TEST_F(WindowedAgentPaneFixture, AgentsCallsShowInTheActivityWithTheirSecretsHidden) {
    const auto udid = simulators.create("Flow Phone");
    simulators.boot(udid);
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json",
              nlohmann::json{{"autoMirror", true}, {"mcpEnabled", true}, {"mcpPort", mcp.port()}}.dump());
    start();
    ASSERT_TRUE(serverBecomes(true)) << appLog();
    const auto row = access->waitFor("Flow Phone", "tree item");
    ASSERT_TRUE(row) << access->describe();
    clickAt(row->middleX(), row->middleY());

    const nlohmann::json work = nlohmann::json::array(
        {{{"name", "launch_app"},
          {"arguments", {{"device", "Flow Phone"}, {"bundle_id", "com.vantorel.tolvane.testapp"}}}},
         {{"name", "tap_text"}, {"arguments", {{"device", "Flow Phone"}, {"text", "Count"}}}}});
    // The inspector's Agent tab shows the activity.
    ASSERT_TRUE(clickControl("Agent", "page tab")) << access->describe();
    const auto first = agentCalls(dir / "agent-1", "Builder Agent", work);
    ASSERT_EQ(first.find("[failed]"), std::string::npos) << first << appLog();
    // Setting the device's clipboard asks first: the sheet's Allow Once,
    // pressed over the accessibility bus, lets it go.
    const auto& clipboard = besideTheApp([folder = dir / "agent-2"] {
        return agentCalls(folder, "Clipboard Agent",
                          nlohmann::json::array(
                              {{{"name", "set_clipboard"},
                                {"arguments", {{"device", "Flow Phone"}, {"text", "hunter2 is secret"}}}}}));
    });
    // The sheet names the agent by the name it gave when it connected, and
    // its button can be pressed once the sheet has armed.
    EXPECT_TRUE(access->waitFor("Asked by Clipboard Agent", "label")) << access->describe();
    ASSERT_TRUE(goToApprovalSheet()) << access->describe();
    const auto allow = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Allow Once" && e.role == "push button" && e.enabled();
    });
    ASSERT_TRUE(allow) << access->describe();
    ASSERT_TRUE(access->doAction(*allow));
    const auto second = clipboard.get();
    ASSERT_EQ(second.find("[failed]"), std::string::npos) << second << appLog();

    // The calls in the activity, by their tools; the secret text is shown
    // only as its length, and appears nowhere in the window.
    for (const char* tool : {"launch_app", "tap_text", "set_clipboard"})
        EXPECT_TRUE(access->waitForMatch([&](const AccessibilityBus::Element& e) {
            return e.showing() && e.name.find(tool) != std::string::npos;
        })) << tool
            << "\n"
            << access->describe();
    EXPECT_TRUE(access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.showing() && e.name.find("<17 characters>") != std::string::npos;
    })) << access->describe();
    EXPECT_EQ(access->describe().find("hunter2"), std::string::npos);
    display->screenshot(artifactPath("agent-activity.png"));
}

// A newcomer's first windowed run, in a home where nothing was switched on:
// the server is off, the terminal says where its switch is, and so does the
// refusal an agent gets through the stdio bridge; that path, followed word
// for word through the menu bar and the Settings window, turns it on, and
// the same agent then works.
TEST_F(WindowedAgentPaneFixture, TheSwitchAFreshRunNamesIsWhereTheWindowHasIt) {
    const auto udid = simulators.create("First Phone");
    simulators.boot(udid);
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json", nlohmann::json{{"mcpPort", mcp.port()}}.dump());
    start();
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    const std::string path = TOLVANE_MCP_SETTINGS_PATH;
    ASSERT_TRUE(waitUntil(
        [&] {
            return app->standardError().find("Tolvane's MCP server is off, so agents can't use it yet: turn it on in " +
                                             path + ", or quit and run \"Tolvane\" --headless") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << app->standardError();
    EXPECT_FALSE(loopbackPortAnswers(mcp.port()));

    const nlohmann::json status = nlohmann::json::array({{{"name", "tolvane_status"}}});
    const auto refused = agentCalls(dir / "agent-off", "First Agent", status);
    EXPECT_NE(refused.find("tolvane_status: error: Tolvane's MCP server is off. Turn it on in Tolvane's " + path + "."),
              std::string::npos)
        << refused;

    // The path's steps: the menu bar's menu, its item, the Settings
    // window's pane; there, the pane's switch.
    std::vector<std::string> steps;
    for (std::size_t start = 0;;) {
        const auto next = path.find(" \u203A ", start);
        steps.push_back(path.substr(start, next - start));
        if (next == std::string::npos) break;
        start = next + std::string(" \u203A ").size();
    }
    ASSERT_EQ(steps.size(), 3u) << path;
    ASSERT_TRUE(clickControl(steps[0], "menu item")) << access->describe();
    ASSERT_TRUE(clickControl(steps[1], "menu item")) << access->describe();
    ASSERT_TRUE(display->waitForWindow("Settings")) << appLog();
    ASSERT_TRUE(clickControl(steps[2], "tree item")) << access->describe();
    ASSERT_TRUE(clickControl("Enable MCP Server", "check box")) << access->describe();
    ASSERT_TRUE(serverBecomes(true)) << appLog();
    EXPECT_TRUE(waitUntil(
        [&] {
            return app->standardError().find("MCP server: http://127.0.0.1:" + std::to_string(mcp.port()) +
                                             "/mcp \u2014 agents connect through tolvane. Add Tolvane to an agent: "
                                             "claude mcp add --scope user tolvane ") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << app->standardError();

    const auto served = agentCalls(dir / "agent-on", "First Agent",
                                   nlohmann::json::array({{{"name", "list_devices"}, {"arguments", nlohmann::json::object()}}}));
    EXPECT_EQ(served.find("[failed]"), std::string::npos) << served << appLog();
    EXPECT_NE(served.find("First Phone"), std::string::npos) << served;
}
