#pragma once
// A test of tolvane-cli against the real app, installed in an install prefix
// of the test's own: a copy of the built program as <prefix>/bin/Tolvane
// and the build's information dictionary with a bundle identifier of the
// test's own, so copies that other tests run at the same time are not this
// app. Its stored MCP port is one the test holds; the exchange folder is the
// test's; a copy of the app it records in appPid is killed at the end.
#include <csignal>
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

class RealAppTest : public ::testing::Test, public AppTestHome {
  protected:
    const std::filesystem::path prefix = dir / "prefix";
    HeldPort mcpPort;
    const std::string bundleID = "com.vantorel.tolvane.test-" + Uuid::random().string().substr(0, 8);
    ScopedEnv exchange{"TOLVANE_CLI_DIR", (dir / "exchange").string()};
    ScopedEnv app{"TOLVANE_APP", prefix.string()};
    ScopedEnv headless{"TOLVANE_HEADLESS", nullptr};
    ScopedEnv xcrun{"TOLVANE_XCRUN", binPath("xcrun").string()};
    std::optional<int> appPid;

    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(prefix / "bin");
        fs::copy_file(binPath("Tolvane"), prefix / "bin" / "Tolvane");
        fs::permissions(prefix / "bin" / "Tolvane", fs::perms::owner_all);
        auto info =
            nlohmann::json::parse(readFile(fs::path(builtBinDir()).parent_path() / "share" / "tolvane" / "Info.json"));
        info["CFBundleIdentifier"] = bundleID;
        fs::create_directories(prefix / "share" / "tolvane");
        writeFile(prefix / "share" / "tolvane" / "Info.json", info.dump());
        const auto settings = AppPreferences(bundleID).file();
        fs::create_directories(settings.parent_path());
        writeFile(settings, nlohmann::json{{"mcpPort", mcpPort.port()}}.dump());
    }

    void TearDown() override {
        if (appPid && ProcessList::machine().start(*appPid)) ::kill(*appPid, SIGKILL);
    }

    struct Run {
        int status = -1;
        std::string out, err;
    };
    // The built tool with these arguments, to its end.
    Run cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "tolvane-cli");
        ChildProcess tool(binPath("tolvane-cli"), arguments, dir.path());
        auto end = tool.waitForEnd(std::chrono::seconds(120));
        EXPECT_TRUE(end && end->exited);
        return {end && end->exited ? end->code : -1, tool.standardOutput(), tool.standardError()};
    }
};

}  // namespace tolvane::testing
