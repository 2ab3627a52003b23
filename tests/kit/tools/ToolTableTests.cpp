#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "foundation/Task.h"
#include "foundation/Text.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "support/FakeAgentHost.h"
#include "support/ScopedManualClock.h"
#include "support/TestSupport.h"
#include "tools/ToolTable.h"

using namespace tolvane;
using nlohmann::json;
namespace tt = tolvane::TolvaneTools;

namespace {

class ToolTableTest : public ::testing::Test {
protected:
    ToolTableTest() {
        server = MCPServer::create(0, "token", "tolvane", "1.0", tt::instructions());
        tt::registerTools(server, host);
        for (const auto& tool : server->toolList().tools) listed[tool["name"].get<std::string>()] = tool;
    }

    const json& schema(const std::string& tool) { return listed.at(tool)["inputSchema"]; }
    std::vector<std::string> enumOf(const json& property) { return property["enum"].get<std::vector<std::string>>(); }

    std::shared_ptr<tolvane::testing::FakeAgentHost> host = std::make_shared<tolvane::testing::FakeAgentHost>();
    std::shared_ptr<MCPServer> server;
    std::map<std::string, json> listed;
};

}  // namespace

TEST_F(ToolTableTest, ListsEveryToolOnceInItsFixedOrder) {
    const auto names = server->toolNames();
    ASSERT_EQ(names.size(), 79u);
    EXPECT_EQ(listed.size(), 79u);  // no name twice
    EXPECT_EQ(names[0], "list_devices");
    EXPECT_EQ(names[13], "stop_recording");
    EXPECT_EQ(names[17], "tap");
    EXPECT_EQ(names[29], "type_text");
    EXPECT_EQ(names[33], "press_button");
    EXPECT_EQ(names[45], "list_apps");
    EXPECT_EQ(names[54], "set_location");
    EXPECT_EQ(names[68], "handle_alert");
    EXPECT_EQ(names[69], "wait_for");
    EXPECT_EQ(names[70], "wait");
    EXPECT_EQ(names[71], "report_bug");
    EXPECT_EQ((std::vector<std::string>(names.begin() + 72, names.begin() + 77)),
              (std::vector<std::string>{"get_app_info", "set_app_settings", "list_projects", "manage_emulator",
                                        "export_diagnostics"}));
    EXPECT_EQ(names[77], "canvas");
    EXPECT_EQ(names[78], "batch_commands");
}

TEST_F(ToolTableTest, DeviceSelectorsFollowEachToolsNeed) {
    const std::set<std::string> none{"list_devices", "start_simulator", "wait",          "report_bug",
                                     "batch_commands", "get_app_info", "set_app_settings", "list_projects",
                                     "manage_emulator", "export_diagnostics", "canvas"};
    for (const auto& [name, tool] : listed) {
        SCOPED_TRACE(name);
        const auto& properties = tool["inputSchema"]["properties"];
        EXPECT_EQ(properties.contains("device"), !none.count(name));
        EXPECT_EQ(properties.contains("target"), !none.count(name));
    }
    for (const auto* name : {"select_device", "unpair_device", "remove_device"}) {
        SCOPED_TRACE(name);
        const auto& properties = schema(name)["properties"];
        EXPECT_EQ(properties.size(), 2u);
        EXPECT_EQ(schema(name)["minProperties"], 1);  // one of device or target
    }
}

TEST_F(ToolTableTest, EnumerationsComeFromTheConstantTables) {
    const auto keys = enumOf(schema("press_key")["properties"]["key"]);
    EXPECT_EQ(keys.size(), 50u);
    EXPECT_EQ(keys.front(), "0");
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), "delete") != keys.end());
    EXPECT_EQ(enumOf(schema("press_key")["properties"]["modifiers"]["items"]),
              (std::vector<std::string>{"command", "control", "option", "shift"}));
    EXPECT_EQ(enumOf(schema("system_gesture")["properties"]["gesture"]),
              (std::vector<std::string>{"go_home", "app_switcher", "control_center", "notification_center",
                                        "spotlight", "shake"}));
    const auto sizes = enumOf(schema("set_accessibility")["properties"]["text_size"]);
    ASSERT_EQ(sizes.size(), 12u);
    EXPECT_EQ(sizes.front(), "extra_small");
    EXPECT_EQ(sizes.back(), "accessibility_extra_extra_extra_large");
    const auto pages = enumOf(schema("open_settings")["properties"]["page"]);
    EXPECT_EQ(pages.size(), 33u);
    EXPECT_EQ(pages.front(), "about");
    EXPECT_EQ(enumOf(schema("press_button")["properties"]["button"]),
              (std::vector<std::string>{"home", "lock", "volume_up", "volume_down", "mute", "siri", "select", "menu",
                                        "play_pause"}));
    EXPECT_EQ(schema("tap")["properties"]["then"]["description"].get<std::string>().rfind("Also answer with the screen after it, so", 0), 0u);
    EXPECT_EQ(schema("go_back")["properties"]["then"]["description"], "Also answer with the screen after it (see tap).");
}

TEST_F(ToolTableTest, WaitSleepsTheHeldTimeAndOtherToolsRefuseWithoutTouchingADevice) {
    tolvane::testing::ScopedManualClock clock;
    auto waited = Task<MCPCallOutcome>::spawn([&] { return server->callTool("wait", {{"seconds", 2}}); });
    ASSERT_TRUE(clock->waitForSleepers(1, std::chrono::seconds(10)));
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(waited.value().content, std::vector<MCPContent>{MCPContent::makeText("Waited 2.0s.")});

    EXPECT_EQ(server->callTool("wait", {{"seconds", 0}}).content,
              std::vector<MCPContent>{MCPContent::makeText("Waited 0.0s.")});
    // Over the schema's bound: refused before anything waits.
    EXPECT_EQ(server->callTool("wait", {{"seconds", 31}}).error->code, ToolErrorCode::invalidArguments);

    auto refused = server->callTool("take_screenshot", json::object());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, ToolErrorCode::unsupported);
    EXPECT_EQ(refused.error->inputSent, false);
}

TEST(ToolInstructions, AreTheLinesAgentsReadWithTheInstalledCommandLineTool) {
    const auto& text = tt::instructions();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 92);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.rfind("Tolvane mirrors the devices connected to this Mac and lets you control them", 0), 0u);
    EXPECT_NE(text.find("/bin/tolvane-cli\", on the PATH"), std::string::npos);
    EXPECT_EQ(text.find("TOLVANE_CLI_PATH"), std::string::npos);
}
