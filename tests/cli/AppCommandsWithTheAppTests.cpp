// tolvane-cli against the real app: opened headless by `app open`, asked
// by `status` and `mcp status`, quit by `app quit`. The app runs from an
// install prefix of the test's own (a copy of its program), so copies that
// other tests run from the build folder are not this app.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "RealAppTest.h"
#include "TestSupport.h"
#include "cli/AppPreferences.h"
#include "foundation/Base64.h"
#include "foundation/Uuid.h"
#include "platform/ProcessList.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::ScopedEnv;
using testing::waitUntil;
using testing::writeFile;

using RealApp = testing::RealAppTest;

TEST_F(RealApp, OpenedHeadlessItAnswersStatusAndQuitsWhenAsked) {
    // Before its first launch: the app has windows, and the switch is off
    // until someone turns it on; it holds from the next launch.
    EXPECT_NE(cli({"status"}).out.find(
                  "  MCP server     off in the window (tolvane-cli mcp on); a headless run always serves it\n"),
              std::string::npos);
    auto off = cli({"mcp", "off"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "MCP server off (from Tolvane's next launch).\n");
    EXPECT_EQ(cli({"mcp", "on"}).out, "MCP server on (from Tolvane's next launch).\n");

    auto opened = cli({"app", "open", "--headless", "--json"});
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    EXPECT_NE(opened.err.find("Opening Tolvane headless (no window)…"), std::string::npos) << opened.err;
    const auto answer = json::parse(opened.out);
    EXPECT_EQ(answer["running"], true);
    EXPECT_EQ(answer["headless"], true);
    ASSERT_TRUE(answer["pid"].is_number_integer());
    appPid = answer["pid"].get<int>();

    // The answer's MCP state is the server the app runs: headless, always on.
    auto status = cli({"status", "--json"});
    ASSERT_EQ(status.status, 0) << status.err;
    const auto state = json::parse(status.out);
    EXPECT_EQ(state["app"]["running"], true);
    EXPECT_EQ(state["app"]["headless"], true);
    EXPECT_EQ(state["app"]["pid"], *appPid);
    EXPECT_EQ(state["app"]["bundleId"], bundleID);
    EXPECT_EQ(state["mcp"]["port"], mcpPort.port());
    ASSERT_TRUE(waitUntil(
        [&] {
            return cli({"mcp"}).out == "MCP server: on, listening at http://127.0.0.1:" + mcpPort.text() +
                                           "/mcp\nBridge: " + (fs::canonical(prefix) / "bin" / "tolvane").string() +
                                           "\n";
        },
        std::chrono::seconds(60)));

    // Running headless it keeps serving, and says so rather than "off".
    off = cli({"mcp", "off", "--json"});
    ASSERT_EQ(off.status, 1) << off.out;
    const auto refusal = json::parse(off.out);
    EXPECT_EQ(refusal["error"]["code"], "unsupported");
    EXPECT_EQ(refusal["error"]["message"],
              "Tolvane is running headless, and headless it always serves MCP: its "
              "server stops when Tolvane quits (tolvane-cli app quit).");
    EXPECT_EQ(cli({"mcp"}).out.rfind("MCP server: on, listening at ", 0), 0u);

    auto quit = cli({"app", "quit"});
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(quit.out, "Tolvane quit.\n");
    EXPECT_FALSE(ProcessList::machine().start(*appPid));
    EXPECT_EQ(cli({"status"}).out.find("): not running\n") != std::string::npos, true);
}

// A device removed from the list comes back through the command line: the
// app has no window, and so no add menu, to do it with. The list it keeps
// across launches no longer holds the device.
TEST_F(RealApp, ARemovedDeviceIsAddedBackFromTheCommandLine) {
    const auto removed = json::array({{{"udid", "IPAD-1"}, {"name", "Old iPad"}, {"symbolName", "ipad"}},
                                      {{"udid", "IPAD-2"}, {"name", "Spare iPad"}, {"symbolName", "ipad"}}});
    const auto settings = AppPreferences(bundleID).file();
    const auto bytes = removed.dump();
    writeFile(
        settings,
        json{{"mcpPort", mcpPort.port()},
             {"removedDevices",
              base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))}}
            .dump());

    auto opened = cli({"app", "open", "--headless", "--json"});
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    appPid = json::parse(opened.out)["pid"].get<int>();

    auto added = cli({"devices", "add-back", "old ipad"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Added Old iPad back to Tolvane's list.\n");

    auto again = cli({"devices", "add-back", "Old iPad", "--json"});
    ASSERT_EQ(again.status, 1) << again.out;
    EXPECT_EQ(json::parse(again.out)["error"]["message"],
              "No removed device matches \"Old iPad\". Off the list: Spare iPad (IPAD-2).");

    EXPECT_EQ(cli({"app", "quit"}).status, 0);
    const auto stored = json::parse(testing::readFile(settings));
    const auto left = base64Decode(stored["removedDevices"].get<std::string>());
    ASSERT_TRUE(left);
    EXPECT_EQ(json::parse(std::string(left->begin(), left->end())),
              json::array({{{"udid", "IPAD-2"}, {"name", "Spare iPad"}, {"symbolName", "ipad"}}}));
}

}  // namespace
}  // namespace tolvane
