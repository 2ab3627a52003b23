// The headless app's quit ends the app, not the devices: a simulator it
// booted itself is still booted afterwards, as the README says, and the next
// run lists it running at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"
#include "TestSupport.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct QuitLeavesTheDevices : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(QuitLeavesTheDevices, ASimulatorTheAppBootedStaysBootedAfterItsQuit) {
    const auto started = app->cli({"call", "start_simulator", "model=iPhone 17", "name=Quit Phone"});
    ASSERT_EQ(started.status(), 0) << started;
    std::string udid;
    for (const auto& device : app->cli({"devices", "--json"}).json().value("devices", json::array()))
        if (device.value("name", "") == "Quit Phone") udid = device.value("udid", "");
    ASSERT_FALSE(udid.empty());

    // The typed quit ends the app by itself: a Control-C sent while it is
    // still on its way out would be a second quit, not this one.
    app->type("quit");
    ASSERT_TRUE(app->waitForEvent("quit")) << app->output();
    const auto stopped = app->ended();
    ASSERT_TRUE(stopped && stopped->exited && stopped->code == 0)
        << (!stopped ? std::string("still running") : (stopped->exited ? "exit " : "signal ") + std::to_string(stopped->code))
        << "\n" << app->output();

    const auto listed = app->inside(binPath("xcrun"), {"simctl", "list", "devices"});
    EXPECT_NE(listed.out.find("Quit Phone (" + udid + ") (Booted)"), std::string::npos) << listed;

    app->start();
    std::string state;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& device : app->cli({"call", "list_devices", "--json"}).json().value("devices", json::array()))
                if (device.value("udid", "") == udid) state = device.value("state", "");
            return state == "running";
        },
        std::chrono::seconds(60)))
        << state;
}

}  // namespace
