// The Settings window's panes worked through the running app, under Xvfb:
// each switch found on the desktop's accessibility bus and clicked with the
// mouse changes its setting in the defaults the app reads, and the app acts
// on it at once: the MCP server closes and opens its port, the live stream
// starts listening, auto-mirror starts the chosen simulator's mirror, the
// act-for-user mode is what the app tells agents, and analytics stop and
// forget the installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AccessibleAppFixture.h"
#include "HeldPort.h"
#include "LoopbackListener.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct WindowedSettingsFixture : AccessibleAppFixture {
    HeldPort mcp, live;

    std::filesystem::path defaultsFile() const { return dir / "config" / "Tolvane" / "defaults.json"; }
    nlohmann::json stored() const {
        auto json = nlohmann::json::parse(readFile(defaultsFile()), nullptr, false);
        return json.is_object() ? json : nlohmann::json::object();
    }
    // Waits until the stored defaults hold `value` under `key`.
    bool storedBecomes(const std::string& key, const nlohmann::json& value) {
        return waitUntil(
            [&] {
                const auto now = stored();
                return now.contains(key) && now[key] == value;
            },
            std::chrono::seconds(30));
    }
    bool portBecomes(std::uint16_t port, bool answering) {
        return waitUntil([&] { return loopbackPortAnswers(port) == answering; }, std::chrono::seconds(60));
    }
    bool clickControl(const std::string& name, const std::string& role) {
        const auto found = access->waitFor(name, role);
        if (!found) return false;
        clickAt(found->middleX(), found->middleY());
        return true;
    }
};

}  // namespace

TEST_F(WindowedSettingsFixture, EachPanesSwitchChangesTheStoredSettingAndTheRunningAppActsOnIt) {
    simulators.boot(simulators.create("Settings Phone"));
    std::filesystem::create_directories(defaultsFile().parent_path());
    writeFile(defaultsFile(),
              nlohmann::json{{"autoMirror", false},
                             {"mcpEnabled", true},
                             {"mcpPort", mcp.port()},
                             {"liveStream", false},
                             {"liveStreamPort", live.port()},
                             {"analyticsEnabled", true},
                             {"analyticsInstallationID", "0F4C6A1E-3B7D-4C2A-9E51-7A0B8C9D1E2F"}}
                  .dump());
    start();
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    ASSERT_TRUE(portBecomes(mcp.port(), true)) << appLog();
    EXPECT_FALSE(loopbackPortAnswers(live.port()));
    // The simulator chosen, not mirrored: auto-mirror is off.
    const auto row = access->waitFor("Settings Phone", "tree item");
    ASSERT_TRUE(row) << access->describe();
    clickAt(row->middleX(), row->middleY());
    EXPECT_FALSE(access->waitFor("Mirrored screen of Settings Phone", "canvas", std::chrono::seconds(3)));

    press(*main, "ctrl+comma");
    ASSERT_TRUE(display->waitForWindow("Settings")) << appLog();

    // General: Auto Mirror on mirrors the chosen simulator.
    ASSERT_TRUE(clickControl("General", "tree item")) << access->describe();
    ASSERT_TRUE(clickControl("Auto Mirror", "check box")) << access->describe();
    EXPECT_TRUE(storedBecomes("autoMirror", true)) << stored().dump();
    EXPECT_TRUE(access->waitFor("Mirrored screen of Settings Phone", "canvas"))
        << access->describe() << appLog();

    // MCP: the server's switch closes its port, and opens it again.
    ASSERT_TRUE(clickControl("MCP", "tree item")) << access->describe();
    ASSERT_TRUE(clickControl("Enable MCP Server", "check box")) << access->describe();
    EXPECT_TRUE(storedBecomes("mcpEnabled", false)) << stored().dump();
    EXPECT_TRUE(portBecomes(mcp.port(), false)) << appLog();
    ASSERT_TRUE(clickControl("Enable MCP Server", "check box")) << access->describe();
    EXPECT_TRUE(storedBecomes("mcpEnabled", true)) << stored().dump();
    EXPECT_TRUE(portBecomes(mcp.port(), true)) << appLog();

    // Advanced: the live stream starts listening on its port.
    ASSERT_TRUE(clickControl("Advanced", "tree item")) << access->describe();
    ASSERT_TRUE(clickControl("Live Stream", "check box")) << access->describe();
    EXPECT_TRUE(storedBecomes("liveStream", true)) << stored().dump();
    EXPECT_TRUE(portBecomes(live.port(), true)) << appLog();

    // Automation: Always Allow, chosen from the mode's list with the
    // keyboard, is what the app tells agents.
    ASSERT_TRUE(clickControl("Automation", "tree item")) << access->describe();
    // The chooser is heard by its label, with the choice it shows.
    const auto mode = access->waitFor("Mode", "combo box");
    ASSERT_TRUE(mode) << access->describe();
    EXPECT_EQ(access->textOf(*mode), "Always Ask Me");
    clickAt(mode->middleX(), mode->middleY());
    display->run({"xdotool", "key", "--delay", "150", "Down", "Down", "Return"});
    EXPECT_TRUE(storedBecomes("actForUserMode", "alwaysAllow")) << stored().dump();
    EXPECT_TRUE(waitUntil([&] { return access->textOf(*mode) == "Always Allow"; }, std::chrono::seconds(30)))
        << access->textOf(*mode);
    EXPECT_TRUE(waitUntil(
        [&] {
            return cli({"call", "get_app_info"}).find("act_for_user: always_allow") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << cli({"call", "get_app_info"});

    // Privacy: analytics off, and the installation is forgotten.
    ASSERT_TRUE(clickControl("Privacy", "tree item")) << access->describe();
    ASSERT_TRUE(clickControl("Share analytics with Vantorel", "check box")) << access->describe();
    EXPECT_TRUE(storedBecomes("analyticsEnabled", false)) << stored().dump();
    EXPECT_TRUE(
        waitUntil([&] { return !stored().contains("analyticsInstallationID"); }, std::chrono::seconds(30)))
        << stored().dump();
    EXPECT_NE(cli({"call", "get_app_info"}).find("share_analytics: off"), std::string::npos)
        << cli({"call", "get_app_info"});
    display->screenshot(artifactPath("settings-privacy.png"));
}

// The window takes the settings of its command line as a run without one
// does, for that run only: --port names the MCP server's port and a
// "-key value" setting holds over the stored one, which stays as it was.
TEST_F(WindowedSettingsFixture, TheCommandLinesPortAndSettingsHoldForThisRun) {
    std::filesystem::create_directories(defaultsFile().parent_path());
    writeFile(defaultsFile(), nlohmann::json{{"mcpEnabled", false}, {"mcpPort", live.port()}}.dump());
    start({"--port", mcp.text(), "-mcpEnabled", "YES"});
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    EXPECT_TRUE(portBecomes(mcp.port(), true)) << appLog();
    EXPECT_FALSE(loopbackPortAnswers(live.port()));
    EXPECT_EQ(stored()["mcpPort"], live.port());
    EXPECT_EQ(stored()["mcpEnabled"], false);
}

// A stored port no server can listen on doesn't end the app: the window
// says what is wrong with it and which port it uses instead.
TEST_F(WindowedSettingsFixture, AStoredPortThatCantBeUsedIsSaidAndTheDefaultUsed) {
    std::filesystem::create_directories(defaultsFile().parent_path());
    writeFile(defaultsFile(), nlohmann::json{{"mcpEnabled", false}, {"mcpPort", 0}}.dump());
    start();
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    const std::string said = "The MCP port saved in the settings (mcpPort: 0) isn't a port number from 1024 to "
                             "65535, so Tolvane uses 47823.";
    const auto shown = access->waitFor(said, "label");
    ASSERT_TRUE(shown) << access->describe();
    EXPECT_TRUE(access->waitFor("A Saved Setting Can\u2019t Be Used"));
    display->screenshot(artifactPath("stored-port-alert.png"));
    EXPECT_FALSE(app->waitForEnd(std::chrono::milliseconds(0))) << app->standardError();
}

// A settings file cut short is said over the window, naming it and where it
// was kept aside, and the settings it still held hold.
TEST_F(WindowedSettingsFixture, ASettingsFileCutShortIsSaidAndWhatItHeldKept) {
    std::filesystem::create_directories(defaultsFile().parent_path());
    writeFile(defaultsFile(), "{\"mcpEnabled\": false, \"liveStream\": false, \"mcpPort\": ");
    start();
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    const std::string said = "Tolvane's settings file " + defaultsFile().string() + " is damaged: it is kept as " +
                             defaultsFile().string() +
                             ".corrupt; the 2 settings it still held are kept, the others are back to their defaults.";
    // The sheet lets a long path break anywhere, with zero-width spaces.
    const auto shown = access->waitForMatch([&](const auto& element) {
        std::string name = element.name;
        for (std::size_t at; (at = name.find("\u200B")) != std::string::npos;) name.erase(at, 3);
        return element.role == "label" && name == said;
    });
    ASSERT_TRUE(shown) << access->describe();
    EXPECT_TRUE(access->waitFor("Tolvane\u2019s Settings Couldn\u2019t All Be Read"));
    EXPECT_EQ(stored()["mcpEnabled"], false);
    EXPECT_EQ(stored()["liveStream"], false);
}
