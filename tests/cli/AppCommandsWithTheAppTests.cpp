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
#include "TestSupport.h"
#include "cli/AppPreferences.h"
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

class RealApp : public ::testing::Test, public testing::AppTestHome {
  protected:
    const std::string bundleID = "com.vantorel.tolvane.test-" + Uuid::random().string().substr(0, 8);
    const fs::path prefix = dir / "prefix";
    testing::HeldPort mcpPort;
    ScopedEnv exchange{"TOLVANE_CLI_DIR", (dir / "exchange").string()};
    ScopedEnv app{"TOLVANE_APP", prefix.string()};
    ScopedEnv headless{"TOLVANE_HEADLESS", nullptr};
    ScopedEnv xcrun{"TOLVANE_XCRUN", testing::binPath("xcrun").string()};
    std::optional<int> appPid;

    void SetUp() override {
        fs::create_directories(prefix / "bin");
        fs::copy_file(testing::binPath("Tolvane"), prefix / "bin" / "Tolvane");
        fs::permissions(prefix / "bin" / "Tolvane", fs::perms::owner_all);
        auto info = json::parse(testing::readFile(fs::path(testing::builtBinDir()).parent_path() / "share" /
                                                  "tolvane" / "Info.json"));
        info["CFBundleIdentifier"] = bundleID;
        fs::create_directories(prefix / "share" / "tolvane");
        writeFile(prefix / "share" / "tolvane" / "Info.json", info.dump());
        const auto settings = AppPreferences(bundleID).file();
        fs::create_directories(settings.parent_path());
        writeFile(settings, json{{"mcpPort", mcpPort.port()}}.dump());
    }

    void TearDown() override {
        if (appPid && ProcessList::start(*appPid)) ::kill(*appPid, SIGKILL);
    }

    struct Run {
        int status = -1;
        std::string out, err;
    };
    Run cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "tolvane-cli");
        ChildProcess tool(testing::binPath("tolvane-cli"), arguments, dir.path());
        auto end = tool.waitForEnd(std::chrono::seconds(120));
        EXPECT_TRUE(end && end->exited);
        return {end && end->exited ? end->code : -1, tool.standardOutput(), tool.standardError()};
    }
};

TEST_F(RealApp, OpenedHeadlessItAnswersStatusAndQuitsWhenAsked) {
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

    auto quit = cli({"app", "quit"});
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(quit.out, "Tolvane quit.\n");
    EXPECT_FALSE(ProcessList::start(*appPid));
    EXPECT_EQ(cli({"status"}).out.find("): not running\n") != std::string::npos, true);
}

}  // namespace
}  // namespace tolvane
