#pragma once
// An Android engine on a virtual phone through Debian's real adb server:
// the server on a private port, the phone connected to it, the mirroring
// server's file a placeholder the phone takes, user defaults in memory, and
// the statuses the engine published. The phone's own answers (its shell,
// its UI Automator dump) judge what the engine did.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MirrorPictures.h"
#include "TestSupport.h"
#include "UIAutomatorDump.h"
#include "VirtualAndroidPhone.h"
#include "androidengine/AndroidEngine.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"

namespace tolvane::testing {

class AndroidEngineThroughAdb : public ::testing::Test {
  protected:
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    TempDir local;
    std::unique_ptr<ScopedEnv> port;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::mutex mutex;
    std::vector<EngineStatus> statuses;

    void SetUp() override {
        adb.connect(phone);
        port = std::make_unique<ScopedEnv>("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
        tolvane::testing::useServerPlaceholder(local, *defaults);
        UserDefaults::setStandardForTesting(defaults);
    }
    void TearDown() override { UserDefaults::setStandardForTesting(nullptr); }

    DeviceRecord record() {
        AndroidPhone facts;
        facts.id = "VIRTUAL9";
        facts.deviceName = "Test Pixel";
        facts.links = {AndroidPhone::Link{false, phone.serial(), AndroidPhone::State::online}};
        return DeviceRecord(facts);
    }
    std::shared_ptr<AndroidEngine> engine() {
        AndroidSDK sdk;
        sdk.adb = "/usr/bin/adb";
        auto made = AndroidEngine::make(record(), AndroidEngine::Parts{nullptr, nullptr, nullptr, sdk});
        made->setOnStatusChange([this](const EngineStatus& status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        });
        return made;
    }
    std::vector<EngineStatus> seen() {
        std::lock_guard lock(mutex);
        return statuses;
    }
    std::string shell(const std::string& command) {
        auto run = adb.run({"-s", phone.serial(), "shell", command});
        EXPECT_EQ(run.status, 0) << run.err;
        return text::trimmed(run.out);
    }
    // What the phone's screen holds now, by resource id.
    Nodes dump() {
        auto out = adb.run({"-s", phone.serial(), "exec-out", "uiautomator dump /dev/tty"}).out;
        return parseDump(out.substr(0, out.rfind("</hierarchy>") + 12));
    }
};

// A live engine on the phone with the test app in front, started with
// automatic rotation on at portrait.
class AndroidEngineOnTestApp : public AndroidEngineThroughAdb {
  protected:
    std::shared_ptr<AndroidEngine> mirror;
    const std::string app = "com.vantorel.tolvane.testapp";

    void SetUp() override {
        AndroidEngineThroughAdb::SetUp();
        shell("settings put system accelerometer_rotation 1; settings put system user_rotation 0");
        shell("am start -n " + app + "/.MainActivity");
        mirror = engine();
        mirror->start();
        ASSERT_EQ(mirror->status().phase, EngineStatus::Phase::streaming) << mirror->status().message;
        ASSERT_TRUE(waitUntil([&] { return mirror->displayFacts().videoSize().width > 0; }));
    }
    void TearDown() override {
        if (mirror) mirror->stop();
        AndroidEngineThroughAdb::TearDown();
    }
    // The test app's node with the resource id; empty when it isn't shown.
    std::map<std::string, std::string> node(const std::string& id) {
        auto nodes = dump();
        auto found = nodes.find(app + ":id/" + id);
        return found == nodes.end() ? std::map<std::string, std::string>() : found->second;
    }
    // The middle of that node, as a fraction of the screen.
    NormalizedPoint middleOf(const std::string& id) {
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        EXPECT_EQ(std::sscanf(node(id)["bounds"].c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4) << id;
        const Size screen = mirror->displayFacts().videoSize();
        return {(x1 + x2) / 2.0 / screen.width, (y1 + y2) / 2.0 / screen.height};
    }
};

}  // namespace tolvane::testing
