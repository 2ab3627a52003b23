// The app's registry with every device source, the real adb server and
// virtual phones: phones appear with their facts, go when they end, and
// show what keeps them from being used.
#include <gtest/gtest.h>

#include <thread>

#include "OnlineAndroidPhone.h"
#include "TestSupport.h"
#include "devices/DeviceIssue.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::AdbServerProcess;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::VirtualAndroidPhone;
using tolvane::testing::waitUntil;

namespace {

// The registry the app makes, on a main loop of its own, pointed at the
// test's adb server; no usbmuxd daemon answers at the socket it is given.
class AppRegistry {
public:
    explicit AppRegistry(const AdbServerProcess& adb)
        : port_("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port())),
          usbmuxd_("USBMUXD_SOCKET_ADDRESS", (folder_ / "usbmuxd").string()),
          mainLoop_([] { MainQueue::run(); }) {
        registry_ = DeviceRegistry::create(DeviceRegistry::Sources::all(UserDefaults::inMemory()));
        MainQueue::sync([&] { registry_->start(); });
    }
    ~AppRegistry() {
        MainQueue::sync([&] { registry_->stop(); });
        registry_.reset();
        MainQueue::stop();
        mainLoop_.join();
    }

    // The user's reconnect of the device (Device › Reconnect).
    void recheck(const std::string& udid) {
        MainQueue::sync([&] { registry_->recheck(udid); });
    }

    // The phones the registry shows now.
    std::vector<DeviceRecord> phones() {
        std::vector<DeviceRecord> found;
        MainQueue::sync([&] {
            for (const auto& record : registry_->devices())
                if (record.isAndroidPhone()) found.push_back(record);
        });
        return found;
    }
    std::optional<DeviceRecord> phoneOnceListed(const std::function<bool(const DeviceRecord&)>& ready) {
        std::optional<DeviceRecord> phone;
        waitUntil(
            [&] {
                for (const auto& record : phones())
                    if (ready(record)) {
                        phone = record;
                        return true;
                    }
                return false;
            },
            60s);
        return phone;
    }

private:
    TempDir folder_;
    ScopedEnv port_;
    ScopedEnv usbmuxd_;
    tolvane::testing::EndingThread mainLoop_;
    std::shared_ptr<DeviceRegistry> registry_;
};

}  // namespace

TEST(AndroidPhonesEndToEnd, AVirtualPhoneAppearsWithItsFactsAndGoesWhenItEnds) {
    tolvane::testing::OnlineAndroidPhone online;
    auto& phone = online.phone;
    AppRegistry app(online.adb);

    auto listed = app.phoneOnceListed([](const DeviceRecord& r) { return r.androidPhone->display.has_value(); });
    ASSERT_TRUE(listed);
    const auto& record = *listed;
    EXPECT_EQ(record.androidPhone->model, "Pixel 9");
    EXPECT_EQ(record.androidPhone->androidVersion, "15");
    EXPECT_EQ(record.androidPhone->apiLevel, 35);
    EXPECT_EQ(record.androidPhone->state(), AndroidPhone::State::online);
    EXPECT_EQ(record.androidPhone->wifiSerial(), phone.serial());
    EXPECT_GT(record.androidPhone->display->pixels.width, 0);
    EXPECT_GT(record.androidPhone->display->density, 0);
    EXPECT_EQ(record.issue(false), std::nullopt);

    phone.end();
    online.adb.run({"disconnect", phone.serial()});
    EXPECT_TRUE(waitUntil([&] { return app.phones().empty(); }, 60s));
}

// A phone renamed on the phone while listed shows its new name once the
// user reconnects it: the reconnect reads its details afresh.
TEST(AndroidPhonesEndToEnd, AReconnectReadsTheNameThePhoneWasGivenSince) {
    tolvane::testing::OnlineAndroidPhone online;
    AppRegistry app(online.adb);
    auto listed = app.phoneOnceListed([](const DeviceRecord& r) { return r.androidPhone->model.has_value(); });
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->name, "Pixel 9");

    const auto renamed = online.shell("settings put global device_name 'Bench Pixel'");
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    ASSERT_EQ(online.shell("settings get global device_name").out, "Bench Pixel\n");
    app.recheck(listed->udid.text());
    auto named = app.phoneOnceListed([](const DeviceRecord& r) { return r.name == "Bench Pixel"; });
    ASSERT_TRUE(named);
    EXPECT_EQ(named->udid.text(), listed->udid.text());
    EXPECT_EQ(named->androidPhone->model, "Pixel 9");
    EXPECT_EQ(app.phones().size(), 1u);
}

TEST(AndroidPhonesEndToEnd, APhoneThatEndsWhileListedShowsOffline) {
    tolvane::testing::OnlineAndroidPhone online;
    AppRegistry app(online.adb);
    ASSERT_TRUE(app.phoneOnceListed([](const DeviceRecord& r) { return r.androidPhone->model.has_value(); }));

    online.phone.end();
    // adb keeps a Wi-Fi phone that went away listed as offline.
    auto offline = app.phoneOnceListed(
        [](const DeviceRecord& r) { return r.androidPhone->state() == AndroidPhone::State::offline; });
    ASSERT_TRUE(offline);
    auto issue = offline->issue(false);
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->kind(), DeviceIssue::Case::androidOffline);
    EXPECT_NE(issue->hint(*offline).english.find("same Wi-Fi"), std::string::npos) << issue->hint(*offline).english;
}

TEST(AndroidPhonesEndToEnd, AnUnauthorizedPhoneAsksToBeAllowed) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone(VirtualAndroidPhone::Options{.unauthorized = true});
    adb.connect(phone, "unauthorized");
    AppRegistry app(adb);

    auto listed = app.phoneOnceListed(
        [](const DeviceRecord& r) { return r.androidPhone->state() == AndroidPhone::State::unauthorized; });
    ASSERT_TRUE(listed);
    auto issue = listed->issue(false);
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->kind(), DeviceIssue::Case::usbDebuggingNotAllowed);
    EXPECT_NE(issue->hint(*listed).english.find("tap Allow"), std::string::npos) << issue->hint(*listed).english;
    EXPECT_EQ(listed->androidPhone->model, std::nullopt);  // an unauthorized phone is never read
}
