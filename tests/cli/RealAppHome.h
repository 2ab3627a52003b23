#pragma once
// The real app for tolvane-cli's tests: a private home, an install prefix of
// the test's own (a copy of the app's program with its own bundle
// identifier, so copies that other tests run from the build folder are not
// this app), its own exchange folder and MCP port, and the tool run as a
// child process against it. A copy the test opened is killed at the end.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "TestSupport.h"
#include "cli/AppPreferences.h"
#include "foundation/Uuid.h"
#include "platform/ProcessList.h"

namespace tolvane::testing {

class RealAppHome : public ::testing::Test, public AppTestHome {
  protected:
    const std::string bundleID = "com.vantorel.tolvane.test-" + Uuid::random().string().substr(0, 8);
    const std::filesystem::path prefix = dir / "prefix";
    testing::HeldPort mcpPort;
    testing::ScopedEnv exchange{"TOLVANE_CLI_DIR", (dir / "exchange").string()};
    testing::ScopedEnv app{"TOLVANE_APP", prefix.string()};
    testing::ScopedEnv headless{"TOLVANE_HEADLESS", nullptr};
    testing::ScopedEnv xcrun{"TOLVANE_XCRUN", testing::binPath("xcrun").string()};
    std::optional<int> appPid;

    void SetUp() override {
        std::filesystem::create_directories(prefix / "bin");
        std::filesystem::copy_file(testing::binPath("Tolvane"), prefix / "bin" / "Tolvane");
        std::filesystem::permissions(prefix / "bin" / "Tolvane", std::filesystem::perms::owner_all);
        auto info = nlohmann::json::parse(testing::readFile(std::filesystem::path(testing::builtBinDir()).parent_path() / "share" /
                                                  "tolvane" / "Info.json"));
        info["CFBundleIdentifier"] = bundleID;
        std::filesystem::create_directories(prefix / "share" / "tolvane");
        writeFile(prefix / "share" / "tolvane" / "Info.json", info.dump());
        const auto settings = AppPreferences(bundleID).file();
        std::filesystem::create_directories(settings.parent_path());
        writeFile(settings, nlohmann::json{{"mcpPort", mcpPort.port()}}.dump());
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

}  // namespace tolvane::testing
