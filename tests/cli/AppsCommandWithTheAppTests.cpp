// The apps and simulators commands against the real headless app, each a
// process of its own, on a simulator the command line starts: what a person
// sees when they list, launch and terminate the test app.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

constexpr const char* testApp = "com.vantorel.tolvane.testapp";

struct AppsCommandWithTheApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(AppsCommandWithTheApp, ASimulatorTheCommandLineStartedIsWhereItsAppsAreListedLaunchedAndTerminated) {
    const auto started = app->cli({"simulators", "start", "--model", "iPhone 17", "--name", "CLI Apps", "--json"});
    ASSERT_EQ(started.status(), 0) << started;
    EXPECT_EQ(started.json()["name"], "CLI Apps") << started;
    const std::string udid = started.json().value("udid", "");
    ASSERT_FALSE(udid.empty()) << started;

    // No --device from here on: the started simulator is the command line's device.
    const auto listed = app->cli({"apps", "list", "--json"});
    ASSERT_EQ(listed.status(), 0) << listed;
    EXPECT_EQ(listed.json()["device"]["udid"], udid) << listed;
    const json apps = listed.json()["apps"];
    bool hasTestApp = false;
    for (const auto& entry : apps) hasTestApp = hasTestApp || entry.value("bundleId", "") == testApp;
    EXPECT_TRUE(hasTestApp) << listed;
    const auto table = app->cli({"apps"});
    ASSERT_EQ(table.status(), 0) << table;
    EXPECT_TRUE(table.out.starts_with("NAME ")) << table;
    EXPECT_NE(table.out.find(testApp), std::string::npos) << table;

    const auto launched = app->cli({"apps", "launch", testApp});
    ASSERT_EQ(launched.status(), 0) << launched;
    const auto front = app->cli({"apps", "foreground", "--json"});
    ASSERT_EQ(front.status(), 0) << front;
    EXPECT_EQ(front.json()["bundleId"], testApp) << front;
    EXPECT_EQ(front.json()["springBoard"], false) << front;

    const auto terminated = app->cli({"apps", "terminate", testApp});
    EXPECT_EQ(terminated.status(), 0) << terminated;

    // The app's refusals come back as the command's failure.
    const auto missing = app->cli({"apps", "launch", "com.example.nothing-here", "--json"});
    EXPECT_EQ(missing.status(), 1) << missing;
    EXPECT_EQ(missing.json()["error"]["code"], "failed") << missing;

    const auto stopped = app->cli({"simulators", "stop", udid});
    EXPECT_EQ(stopped.status(), 0) << stopped;
}

}  // namespace
