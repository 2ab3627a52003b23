// The build installed with `cmake --install` into a prefix of the test's
// own: the programs start from there, find the framework and each other in
// the prefix (not in the build tree), and the app serves agents and drives a
// simulator of the installed stand-ins.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "TestSupport.h"

using namespace tolvane::testing;

namespace {

namespace fs = std::filesystem;

struct InstalledApp : ::testing::Test, AppTestHome {
    fs::path prefix = dir / "prefix";
    int runs = 0;

    fs::path outputs() {
        const auto folder = dir / ("run" + std::to_string(++runs));
        fs::create_directories(folder);
        return folder;
    }
    // Runs the program to its end: its status and standard output.
    std::pair<std::optional<ChildProcess::End>, std::string> run(const fs::path& program,
                                                                 std::vector<std::string> arguments,
                                                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
        arguments.insert(arguments.begin(), program.filename().string());
        ChildProcess child(program, arguments, outputs());
        const auto end = child.waitForEnd(limit);
        return {end, child.standardOutput() + child.standardError()};
    }
    static std::string builtVersion() {
        const auto info = nlohmann::json::parse(readFile(binPath("Tolvane").parent_path().parent_path() / "share" /
                                                         "tolvane" / "Info.json"));
        return info["CFBundleShortVersionString"].get<std::string>() + " (" +
               info["CFBundleVersion"].get<std::string>() + ")";
    }
};

}  // namespace

TEST_F(InstalledApp, RunsFromItsPrefixAndServesAgentsThere) {
    const auto build = binPath("Tolvane").parent_path().parent_path();
    const auto [installed, said] =
        run("/usr/bin/env", {"cmake", "--install", build.string(), "--prefix", prefix.string()},
            std::chrono::seconds(300));
    ASSERT_EQ(installed, ChildProcess::exitedWith(0)) << said;

    // Each program starts from the prefix, the app with the framework
    // installed beside it.
    const auto version = builtVersion();
    EXPECT_EQ(run(prefix / "bin" / "Tolvane", {"--version"}), std::make_pair(std::optional(ChildProcess::exitedWith(0)),
                                                                         "Tolvane " + version + "\n"));
    EXPECT_EQ(run(prefix / "bin" / "tolvane", {"--version"}),
              std::make_pair(std::optional(ChildProcess::exitedWith(0)), "tolvane " + version + "\n"));
    EXPECT_EQ(run(prefix / "bin" / "tolvane-cli", {"--version"}),
              std::make_pair(std::optional(ChildProcess::exitedWith(0)), version + "\n"));

    // A simulator made with the installed stand-in Xcode tools, for the
    // app to start below.
    const auto [created, udid] = run(prefix / "libexec" / "tolvane" / "xcrun",
                                     {"simctl", "create", "Installed Phone",
                                      "com.apple.CoreSimulator.SimDeviceType.iPhone-17",
                                      "com.apple.CoreSimulator.SimRuntime.iOS-27-0"});
    ASSERT_EQ(created, ChildProcess::exitedWith(0)) << udid;

    // The installed app serves MCP, and the installed command-line tool
    // finds it as the app of its own prefix.
    const HeldPort mcp;
    auto app = std::make_unique<ChildProcess>(
        prefix / "bin" / "Tolvane", std::vector<std::string>{"Tolvane", "--headless", "--json", "--port", mcp.text()},
        outputs());
    ASSERT_TRUE(waitUntil(
        [&] { return app->standardOutput().find("\"event\":\"mcp_ready\"") != std::string::npos; },
        std::chrono::seconds(60)))
        << app->standardOutput() << app->standardError();
    const auto [statusEnd, statusText] = run(prefix / "bin" / "tolvane-cli", {"status", "--json"});
    ASSERT_EQ(statusEnd, ChildProcess::exitedWith(0)) << statusText;
    const auto status = nlohmann::json::parse(statusText, nullptr, false);
    ASSERT_TRUE(status.is_object()) << statusText;
    EXPECT_EQ(status["app"]["path"], prefix.string());
    EXPECT_EQ(status["app"]["running"], true);
    EXPECT_EQ(status["mcp"]["running"], true);
    EXPECT_EQ(status["mcp"]["bridge"], (prefix / "bin" / "tolvane").string());

    // The simulator starts through the app, which finds the stand-ins in
    // the prefix.
    const auto [started, startedText] =
        run(prefix / "bin" / "tolvane-cli", {"simulators", "start", "Installed Phone", "--no-launch"},
            std::chrono::seconds(180));
    EXPECT_EQ(started, ChildProcess::exitedWith(0)) << startedText << app->standardOutput();
    EXPECT_NE(startedText.find("Installed Phone"), std::string::npos) << startedText;

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(0)) << app->standardError();
}
