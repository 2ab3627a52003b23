// Save as Flow… as a person uses it, under Xvfb: an agent's calls, made with
// the official MCP client through the stdio bridge, show in the agent
// pane's activity; its Save as Flow… control opens the save panel, which is
// found on the desktop's accessibility bus and answered with the keyboard;
// and tolvane-cli run plays the saved file again on the same device, judged
// by the device's own state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../shell/AccessibleAppFixture.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "LoopbackListener.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct SaveAsFlowWindowedFixture : AccessibleAppFixture {
    HeldPort mcp;

    void startWith(const std::string& deviceName) {
        const auto udid = simulators.create(deviceName);
        simulators.boot(udid);
        std::filesystem::create_directories(dir / "config" / "Tolvane");
        writeFile(dir / "config" / "Tolvane" / "defaults.json",
                  nlohmann::json{{"autoMirror", true}, {"mcpEnabled", true}, {"mcpPort", mcp.port()}}.dump());
        start();
    }
    // One agent's calls through the bridge; its output, with "[failed]"
    // when a call failed.
    std::string flowAgentCalls(const std::string& client, const nlohmann::json& calls) {
        const auto folder = dir / ("agent-" + std::to_string(++agents));
        std::filesystem::create_directories(folder);
        ChildProcess node("/usr/bin/node",
                          {"node", sourcePath("tests/support/node/agent-calls.mjs").string(),
                           binPath("tolvane").string(), client, calls.dump()},
                          folder);
        const auto end = node.waitForEnd(std::chrono::seconds(120));
        return node.standardOutput() + node.standardError() +
               (end && end->exited && end->code == 0 ? "" : "[failed]");
    }
    // tolvane-cli against this run's app: its exit status and output.
    std::pair<int, std::string> cliWithStatus(std::vector<std::string> words) {
        const auto folder = dir / ("flow-cli" + std::to_string(++cliCalls));
        std::filesystem::create_directories(folder);
        words.insert(words.begin(), "tolvane-cli");
        words.push_back("--no-launch");
        ChildProcess child(binPath("tolvane-cli"), words, folder);
        const auto end = child.waitForEnd(std::chrono::seconds(180));
        return {end && end->exited ? end->code : -1, child.standardOutput() + child.standardError()};
    }
    std::string counterValue() {
        const auto [status, out] = cliWithStatus({"call", "list_elements"});
        const auto at = out.find("Button \"Count\"");
        if (status != 0 || at == std::string::npos) return {};
        const auto value = out.find("value=\"", at);
        const auto line = out.find('\n', at);
        if (value == std::string::npos || value > line) return {};
        return out.substr(value + 7, out.find('"', value + 7) - value - 7);
    }
    // The save panel's file name, typed over the proposed one, and Return.
    bool answerSavePanel(const std::filesystem::path& file) {
        const auto panel = access->waitFor("Save as Flow", "dialog");
        if (!panel) return false;
        const auto name = access->waitForMatch([](const AccessibilityBus::Element& e) {
            return e.role == "text" && e.showing() && e.name.find("File name") != std::string::npos;
        });
        if (!name) return false;
        clickAt(name->middleX(), name->middleY());
        display->run({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
        display->run({"xdotool", "type", "--delay", "20", file.string()});
        display->run({"xdotool", "key", "--clearmodifiers", "Return"});
        return true;
    }

    int agents = 0;
    int cliCalls = 0;
};

}  // namespace

TEST_F(SaveAsFlowWindowedFixture, AnAgentsCallsSavedAsAFlowPlayAgainOnTheSameDevice) {
    startWith("Flow Phone");
    ASSERT_TRUE(waitUntil([&] { return loopbackPortAnswers(mcp.port()); }, std::chrono::seconds(60)))
        << appLog();
    const auto row = access->waitFor("Flow Phone", "tree item");
    ASSERT_TRUE(row) << access->describe();
    clickAt(row->middleX(), row->middleY());
    const auto agentTab = access->waitFor("Agent", "page tab");
    ASSERT_TRUE(agentTab) << access->describe();
    clickAt(agentTab->middleX(), agentTab->middleY());

    // The agent opens the test app and counts once.
    const auto calls = flowAgentCalls(
        "Builder Agent",
        nlohmann::json::array(
            {{{"name", "launch_app"},
              {"arguments", {{"device", "Flow Phone"}, {"bundle_id", "com.vantorel.tolvane.testapp"}}}},
             {{"name", "tap_text"}, {"arguments", {{"device", "Flow Phone"}, {"text", "Count"}}}}}));
    ASSERT_EQ(calls.find("[failed]"), std::string::npos) << calls << appLog();
    ASSERT_EQ(counterValue(), "1");

    // One agent: Save as Flow… is a plain button, which opens the panel.
    const auto save = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Save as Flow…" && e.showing() && e.enabled();
    });
    ASSERT_TRUE(save) << access->describe();
    clickAt(save->middleX(), save->middleY());
    const auto flow = dir / "flows" / "counted.yaml";
    std::filesystem::create_directories(flow.parent_path());
    ASSERT_TRUE(answerSavePanel(flow)) << access->describe() << appLog();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(flow); }, std::chrono::seconds(30)))
        << access->describe() << appLog();
    EXPECT_TRUE(access->waitForGone("Save as Flow"));
    display->screenshot(artifactPath("flow-saved.png"));
    const auto text = readFile(flow);
    EXPECT_NE(text.find("tap"), std::string::npos) << text;

    // Played again without the agent, it counts once more on the same phone.
    const auto [status, out] = cliWithStatus({"run", flow.string()});
    EXPECT_EQ(status, 0) << out << "\n" << text;
    EXPECT_NE(out.find("passed"), std::string::npos) << out;
    EXPECT_EQ(counterValue(), "2") << out;
}

// With two agents the control opens a menu of their names. Pressed as an
// assistive tool presses it, over the accessibility bus, it answers at once
// and the menu opens; the item chosen with the keyboard opens the panel, and
// the file keeps only that agent's calls.
TEST_F(SaveAsFlowWindowedFixture, TheMenuFormChosenWithTheKeyboardSavesThatAgentsCalls) {
    startWith("Menu Phone");
    ASSERT_TRUE(waitUntil([&] { return loopbackPortAnswers(mcp.port()); }, std::chrono::seconds(60)))
        << appLog();
    const auto row = access->waitFor("Menu Phone", "tree item");
    ASSERT_TRUE(row) << access->describe();
    clickAt(row->middleX(), row->middleY());
    const auto agentTab = access->waitFor("Agent", "page tab");
    ASSERT_TRUE(agentTab) << access->describe();
    clickAt(agentTab->middleX(), agentTab->middleY());

    const auto busy = flowAgentCalls(
        "Busy Agent",
        nlohmann::json::array(
            {{{"name", "launch_app"},
              {"arguments", {{"device", "Menu Phone"}, {"bundle_id", "com.vantorel.tolvane.testapp"}}}},
             {{"name", "tap_text"}, {"arguments", {{"device", "Menu Phone"}, {"text", "Count"}}}}}));
    ASSERT_EQ(busy.find("[failed]"), std::string::npos) << busy << appLog();
    const auto quiet = flowAgentCalls(
        "Quiet Agent",
        nlohmann::json::array(
            {{{"name", "press_button"}, {"arguments", {{"device", "Menu Phone"}, {"button", "home"}}}}}));
    ASSERT_EQ(quiet.find("[failed]"), std::string::npos) << quiet << appLog();

    // The menu lists the busier agent first; Return on its item.
    const auto save = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Save as Flow…" && e.showing() && e.enabled();
    });
    ASSERT_TRUE(save) << access->describe();
    ASSERT_TRUE(access->doAction(*save));
    // The menu opens below the button, from its left edge, in white: its
    // small items beside the activity's lines are read unreliably, and
    // which item the keys choose the saved flow shows.
    const auto menuShows = [&] {
        const auto file = artifactPath("flow-menu.png");
        display->screenshot(file);
        const auto png = readFile(file);
        const auto picture = ImageEncoding::decodePNG(std::vector<std::uint8_t>(png.begin(), png.end()));
        if (!picture) return false;
        int white = 0, all = 0;
        for (int y = save->y + save->height + 4; y < save->y + save->height + 34 && y < picture->height; ++y)
            for (int x = save->x + 4; x < save->x + 124 && x < picture->width; ++x) {
                const std::uint8_t* p = picture->pixels.data() + y * picture->bytesPerRow() + 4 * x;
                white += p[0] == 255 && p[1] == 255 && p[2] == 255;
                ++all;
            }
        return all > 0 && white * 2 > all;
    };
    ASSERT_TRUE(waitUntil(menuShows, std::chrono::seconds(60))) << appLog();
    display->run({"xdotool", "key", "--delay", "150", "Down", "Return"});
    const auto flow = dir / "flows" / "busy.yaml";
    std::filesystem::create_directories(flow.parent_path());
    ASSERT_TRUE(answerSavePanel(flow)) << access->describe() << appLog();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(flow); }, std::chrono::seconds(30)))
        << access->describe() << appLog();
    const auto text = readFile(flow);
    EXPECT_NE(text.find("Count"), std::string::npos) << text;
    EXPECT_EQ(text.find("home"), std::string::npos) << text;
}
