// The app model's usage events reach the recorder, and only as fixed words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppModelFixture.h"
#include "TestSupport.h"
#include "analytics/Analytics.h"
#include "appmodel/AppModel.h"
#include "appmodel/SharedMembers.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/UserDefaults.h"
#include "support/LoopbackWebServer.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AppModelAnalyticsFixture : AppModelFixture {
    LoopbackWebServer server;
    std::shared_ptr<Analytics> analytics = Analytics::create(
        UserDefaults::inMemory(), dir / "pending.json", URLLoading::load, [] { return Clock::WallTime{}; });

    void SetUp() override {
        analytics->start({server.url("/api/analytics/events"), "production", "1", "1", "12.0", "x86_64"}, false);
    }

    // Name, properties and count of every record sent, in the order of the queue.
    std::vector<std::string> sent() {
        analytics->flush();
        std::vector<std::string> out;
        for (const auto& request : server.requests()) {
            const auto batch = nlohmann::json::parse(request.body);
            for (const auto& event : batch["events"])
                out.push_back(event["name"].get<std::string>() + " " + event["properties"].dump() + " x" +
                              std::to_string(event["count"].get<int>()));
        }
        return out;
    }
};

}  // namespace

TEST_F(AppModelAnalyticsFixture, TheModelsHooksSendFixedWordsOnly) {
    auto model = makeModel(true);
    model->reportUsage(analytics);
    model->reportUsage(analytics);  // the launch still counts once

    model->featureUsed("connect_wifi");
    model->featureUsed("My iPhone");  // not a feature: nothing leaves
    model->settingChanged("auto_mirror", false);
    model->settingChanged("idle_shutdown_minutes", 15);
    model->settingChanged("connection", "usb");
    DeviceRecord phone("00008110-001A2B3C4D5E6F70", "Jo's iPhone");
    phone.productType = "iPhone17,1";
    phone.usbDeviceID = 3;
    model->deviceConnectedReported(phone);
    model->trackIssue(DeviceIssue::Case::locked, phone);
    model->trackIssue(DeviceIssue::Case::locked, phone);  // once per device and issue
    model->agentConnectedReported("Claude Code");
    model->toolCallReported("tap", true);

    EXPECT_EQ(sent(), (std::vector<std::string>{
                          R"(app_launched {} x1)",
                          R"(feature_used {"feature":"connect_wifi"} x1)",
                          R"(setting_changed {"setting":"auto_mirror","value":"off"} x1)",
                          R"(setting_changed {"setting":"idle_shutdown_minutes","value":"15"} x1)",
                          R"(setting_changed {"setting":"connection","value":"usb"} x1)",
                          R"(device_connected {"connection":"usb","device_type":"iphone"} x1)",
                          R"(device_issue {"connection":"usb","device_type":"iphone","issue":"locked"} x1)",
                          R"(agent_connected {"agent":"claude_code"} x1)",
                          R"(tool_called {"result":"error","tool":"tap"} x1)",
                      }));
}

TEST_F(AppModelAnalyticsFixture, TheConsentSettingIsTheRecorders) {
    auto model = makeModel(true);
    model->reportUsage(analytics);
    EXPECT_TRUE(model->sharesAnalytics());
    model->setSharesAnalytics(false);
    EXPECT_FALSE(analytics->isEnabled());
    EXPECT_FALSE(model->sharesAnalytics());
    model->featureUsed("home");
    EXPECT_TRUE(sent().empty());  // the queued launch went with the consent
}

// A view handed one of the model's hooks reaches the hook as the model has
// it when the view calls (reportUsage points the hooks at the recorder after
// the first views are made), and nothing while it is empty. The shared form
// keeps the model while a view holds it; the weak form calls nothing once
// the model is gone.
TEST_F(AppModelAnalyticsFixture, AHookHandedOutReachesTheModelsHookAsItIsAtTheCall) {
    std::shared_ptr<AppModel> model = makeModel();
    std::vector<std::string> told;
    auto shared = shareHook(model, &AppModel::featureUsed);
    const auto weak = shareHook(std::weak_ptr<AppModel>(model), &AppModel::featureUsed);
    model->featureUsed = nullptr;
    shared("zoom");
    weak("zoom");
    model->featureUsed = [&](const std::string& name) { told.push_back("first " + name); };
    shared("zoom");
    model->featureUsed = [&](const std::string& name) { told.push_back("then " + name); };
    weak("arrange_canvas");
    EXPECT_EQ(told, (std::vector<std::string>{"first zoom", "then arrange_canvas"}));

    const std::weak_ptr<AppModel> alive = model;
    model.reset();
    ASSERT_FALSE(alive.expired()) << "the shared hook keeps the model";
    shared("home");
    EXPECT_EQ(told.back(), "then home");
    shared = nullptr;
    EXPECT_TRUE(alive.expired()) << "the weak hook doesn't keep the model";
    weak("home");
    EXPECT_EQ(told.size(), 3u);
}
