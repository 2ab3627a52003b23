#pragma once
// An Android engine on a virtual phone through Debian's real adb server:
// the server on a private port, the phone connected to it, the mirroring
// server's file a placeholder the phone takes, user defaults in memory, and
// the statuses the engine published. The phone's own answers (its shell,
// its UI Automator dump) judge what the engine did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MirrorPictures.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "UIAutomatorDump.h"
#include "VirtualAndroidPhone.h"
#include "androidengine/AndroidEngine.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "support/FakeAgentHost.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane::testing {

class AndroidEngineThroughAdb : public ::testing::Test {
  protected:
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    TempDir local;
    std::unique_ptr<ScopedEnv> port;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::mutex mutex;
    std::vector<EngineStatus> statuses;
    std::vector<std::weak_ptr<AndroidEngine>> made;

    void SetUp() override {
        adb.connect(phone);
        port = std::make_unique<ScopedEnv>("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
        tolvane::testing::useServerPlaceholder(local, *defaults);
    }
    // An engine's own tasks (its app list, its clipboard) and a stopped
    // mirror's clean-up may still call adb after the test: they end before
    // the server's port leaves the environment, or adb would start a server
    // on its default port.
    void TearDown() override {
        EXPECT_TRUE(waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return std::all_of(made.begin(), made.end(), [](const auto& engine) { return engine.expired(); });
            },
            std::chrono::seconds(30)))
            << "an engine's task still runs after the test";
        EXPECT_EQ(forwardsLeftAfter(adb, std::chrono::seconds(30)), "") << "a mirror's adb work after the test";
    }

    // The phone's record; without an API level the engine asks the phone.
    DeviceRecord record(std::optional<std::int64_t> apiLevel = std::nullopt) {
        AndroidPhone facts;
        facts.id = "VIRTUAL9";
        facts.deviceName = "Test Pixel";
        facts.apiLevel = apiLevel;
        facts.links = {AndroidPhone::Link{false, phone.serial(), AndroidPhone::State::online}};
        return DeviceRecord(facts);
    }
    static AndroidSDK sdk() {
        AndroidSDK found;
        found.adb = "/usr/bin/adb";
        return found;
    }
    std::shared_ptr<AndroidEngine> engine(std::optional<std::int64_t> apiLevel = std::nullopt) {
        auto engine = AndroidEngine::make(record(apiLevel), AndroidEngine::Parts{nullptr, nullptr, nullptr, sdk()});
        engine->setOnStatusChange([this](const EngineStatus& status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        });
        return tracked(std::move(engine));
    }
    // An engine the test made itself, waited for at its end.
    std::shared_ptr<AndroidEngine> tracked(std::shared_ptr<AndroidEngine> engine) {
        std::lock_guard lock(mutex);
        made.push_back(engine);
        return engine;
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
    // A node's "[x1,y1][x2,y2]" bounds as a rectangle, in pixels over `scale`.
    static Rect bounds(const std::string& text, double scale = 1) {
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        EXPECT_EQ(std::sscanf(text.c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4) << text;
        return Rect{{x1 / scale, y1 / scale}, {(x2 - x1) / scale, (y2 - y1) / scale}};
    }
    // What the phone keeps in its state.json.
    nlohmann::json phoneState() { return nlohmann::json::parse(readFile(phone.home() / "state.json")); }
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
        // The display's size and density are read over adb beside the
        // stream, so on a busy machine they can come after the first picture.
        ASSERT_TRUE(waitUntil([&] { return mirror->displayFacts().display().has_value(); }));
    }
    void TearDown() override {
        if (mirror) mirror->stop();
        mirror.reset();
        AndroidEngineThroughAdb::TearDown();
    }
    // The test app's node with the resource id; empty when it isn't shown.
    std::map<std::string, std::string> node(const std::string& id) {
        auto nodes = dump();
        auto found = nodes.find(app + ":id/" + id);
        return found == nodes.end() ? std::map<std::string, std::string>() : found->second;
    }
    // The tools' context with the mirrored phone as the host's one device.
    TolvaneTools::ToolContext toolContext() const {
        auto host = std::make_shared<FakeAgentHost>();
        const auto device = mirror->device();
        host->records = {device};
        host->selected = device.udid.text();
        host->engines = {{device.udid.text(), mirror}};
        return {host, std::make_shared<TolvaneTools::Listings>(), {}};
    }
    // The middle of that node, as a fraction of the screen.
    NormalizedPoint middleOf(const std::string& id) {
        const Point middle = bounds(node(id)["bounds"]).center();
        const Size screen = mirror->displayFacts().videoSize();
        return {middle.x / screen.width, middle.y / screen.height};
    }
};

}  // namespace tolvane::testing
