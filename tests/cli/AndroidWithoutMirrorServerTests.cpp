// An Android phone while Tolvane has no file of the screen-mirroring server:
// listed as blocked, with where the file goes, from the first listing on
// (not "ready" until a tool finds out), its screen refused with the same
// words, and what adb reaches without the server still working.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "OnlineAndroidPhone.h"
#include "RunningHeadlessApp.h"
#include "TestSupport.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct AndroidWithoutMirrorServer : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        online = std::make_unique<OnlineAndroidPhone>();
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<OnlineAndroidPhone> online;
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(AndroidWithoutMirrorServer, ThePhoneIsListedBlockedWithTheFixBeforeAnyToolTriesIt) {
    const std::string missing = "scrcpy-server.jar is missing from Tolvane: it needs the scrcpy server's file";
    json phone;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& device : app->cli({"call", "list_devices", "--json"}).json().value("devices", json::array()))
                if (device.value("kind", "") == "android") phone = device;
            return phone.is_object();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(phone.value("state", ""), "blocked") << phone.dump();
    EXPECT_EQ(phone.value("issue", ""), "Can't Connect") << phone.dump();
    EXPECT_EQ(phone.value("fix", "").rfind(missing, 0), 0u) << phone.dump();
    // The console said so when the phone came.
    const auto came = app->waitForEvent("device", [](const json& event) { return event.value("change", "") == "added"; });
    ASSERT_TRUE(came) << app->output();
    EXPECT_EQ(came->value("state", ""), "blocked") << came->dump();

    for (const auto& tool : {"take_screenshot", "list_elements"}) {
        const auto refused = app->cli({"call", tool});
        EXPECT_EQ(refused.status(), 1) << refused;
        EXPECT_NE(refused.err.find("isn't ready: " + missing), std::string::npos) << refused;
    }
    // What adb does without the server: the phone's crash log.
    const auto crashes = app->cli({"call", "list_crashes"});
    EXPECT_EQ(crashes.status(), 0) << crashes;
}

}  // namespace
