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

#include <nlohmann/json.hpp>

#include "../shell/WindowedAppFixture.h"
#include "AccessibilityBus.h"
#include "HeldPort.h"
#include "LoopbackListener.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct WindowedAgentPaneFixture : WindowedAppFixture {
    std::unique_ptr<AccessibilityBus> access;
    HeldPort mcp;  // the app's MCP port, kept from everyone else

    void SetUp() override {
        WindowedAppFixture::SetUp();
        access = std::make_unique<AccessibilityBus>(dir / "a11y");
    }
    void TearDown() override {
        WindowedAppFixture::TearDown();
        access.reset();
    }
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

    // With the simulator chosen the inspector beside it shows the agent
    // pane: its switch off closes the port.
    const auto row = access->waitFor("Agent Phone", "tree item");
    ASSERT_TRUE(row) << access->describe();
    clickAt(row->middleX(), row->middleY());
    ASSERT_TRUE(clickControl("MCP Server", "check box")) << access->describe();
    EXPECT_TRUE(serverBecomes(false)) << appLog();
    display->screenshot(artifactPath("agent-pane-off.png"));
    // And on again opens it.
    ASSERT_TRUE(clickControl("MCP Server", "check box")) << access->describe();
    EXPECT_TRUE(serverBecomes(true)) << appLog();

    // The simulator's control bar ends with the MCP button; its popover
    // names the device and leads on.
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
            return stored.is_object() && stored.value("inspectorTab", "") == "agent";
        },
        std::chrono::seconds(30)))
        << readFile(dir / "config" / "Tolvane" / "defaults.json");
    // The inspector shows the agent pane, its switch still on.
    EXPECT_TRUE(access->waitFor("MCP Server", "check box")) << access->describe();
    EXPECT_TRUE(loopbackPortAnswers(mcp.port()));
}
