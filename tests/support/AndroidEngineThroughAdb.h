#pragma once
// An Android engine on a virtual phone through Debian's real adb server:
// the server on a private port, the phone connected to it, the mirroring
// server's file a placeholder the phone takes, user defaults in memory, and
// the statuses the engine published. The phone's own answers (its shell,
// its UI Automator dump) judge what the engine did.
#include <gtest/gtest.h>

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

}  // namespace tolvane::testing
