// The real-device engine's apps, processes and language on the virtual
// iPhone through the real bridge, each judged by what the device itself
// keeps: its installed apps, the launches its app service took, its
// processes and its lockdown values.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "EngineOnPhone.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devicedata/DeviceProcess.h"
#include "nativeengine/NativeEngine.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {
namespace {

using nlohmann::json;
using tolvane::testing::EngineOnPhone;

std::optional<std::int64_t> runningPid(const EngineOnPhone& on, const std::string& bundle) {
    for (const auto& process : on.controlJson("processes"))
        if (process.value("bundle", "") == bundle) return process["pid"].get<std::int64_t>();
    return std::nullopt;
}

const std::string sampleBundle = "com.example.sample";

TEST(NativeAppsOnPhone, AppsAreListedLaunchedWithArgumentsAndEnded) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.whenLive({{"op", "lock_state"}})) << "the session never went live";

    const auto apps = on.engine->listApps();
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Mail", "Maps", "Messages", "Notes", "Photos", "Safari", "Sample",
                                               "Settings", "Tolvane Test"}));
    const auto sampleApp = std::find_if(apps.begin(), apps.end(), [](const auto& app) { return app.bundleID == sampleBundle; });
    ASSERT_NE(sampleApp, apps.end());
    EXPECT_TRUE(sampleApp->isRemovable);
    EXPECT_EQ(sampleApp->path, "/var/containers/Bundle/Application/com.example.sample/sample.app/");

    on.engine->launchApp(sampleBundle, {"-demo", "on"}, {{"MODE", "bench"}}, false);
    const auto launches = on.controlJson("launches");
    ASSERT_EQ(launches.size(), 1u) << launches;
    EXPECT_EQ(launches[0], (json{{"arguments", {"-demo", "on"}},
                                 {"bundle", sampleBundle},
                                 {"environment", {{"MODE", "bench"}}},
                                 {"terminateExisting", true},
                                 {"url", nullptr}}));
    const auto first = runningPid(on, sampleBundle);
    ASSERT_TRUE(first);

    // The device's processes as the engine reads them, with the app's path.
    const auto processes = on.engine->processes();
    const auto launched = std::find_if(processes.begin(), processes.end(),
                                       [&](const DeviceProcess& process) { return process.pid == *first; });
    ASSERT_NE(launched, processes.end());
    EXPECT_TRUE(launched->isApp);
    const auto path = on.engine->processPath(*first);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, launched->path.value_or("")) << *path;

    // A plain launch ends the running copy first.
    on.engine->launchApp(sampleBundle);
    const auto second = runningPid(on, sampleBundle);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);

    on.engine->terminateApp(sampleBundle);
    EXPECT_FALSE(runningPid(on, sampleBundle));
    EXPECT_EQ(on.engine->processPath(*second), std::nullopt);

    // Removed, it is gone from the device's list and can't be launched.
    on.engine->uninstallApp(sampleBundle);
    names.clear();
    for (const auto& app : on.engine->listApps()) names.push_back(app.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Mail", "Maps", "Messages", "Notes", "Photos", "Safari", "Settings",
                                               "Tolvane Test"}));
    try {
        on.engine->launchApp(sampleBundle);
        ADD_FAILURE() << "a removed app launched";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "launch com.example.sample: The application could not be found.");
    }
    EXPECT_FALSE(runningPid(on, sampleBundle));
}

// An app that crashes as it starts: the device took the launch and made the
// process, which has ended; the launch says it crashed, and the device's
// crash report of it waits to be moved into the store.
TEST(NativeAppsOnPhone, AnAppThatCrashesOnLaunchIsToldAsACrash) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.whenLive({{"op", "lock_state"}})) << "the session never went live";
    ASSERT_EQ(on.phone.control("crash-on-launch " + sampleBundle), "ok");
    try {
        on.engine->launchApp(sampleBundle);
        ADD_FAILURE() << "a crashed launch said nothing";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "com.example.sample crashed on launch on Bench iPhone: it ended right after it "
                                   "started. list_crashes lists its crash report and get_crash reads it.");
        EXPECT_EQ(error.code(), ToolErrorCode::failed);
        EXPECT_EQ(error.inputSent(), true);
    }
    EXPECT_EQ(on.controlJson("launches").size(), 1u);
    EXPECT_FALSE(runningPid(on, sampleBundle));
    std::vector<std::string> reports;
    for (const auto& entry : std::filesystem::directory_iterator(on.phone.home() / "crash_reports_waiting"))
        reports.push_back(entry.path().filename().string());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("sample-")) << reports[0];

    // Mended, it launches and runs.
    ASSERT_EQ(on.phone.control("crash-on-launch " + sampleBundle + " off"), "ok");
    on.engine->launchApp(sampleBundle);
    EXPECT_TRUE(runningPid(on, sampleBundle));
}

// This machine's device control tool knows no such device: a web address
// reaches Safari, and an app's own scheme the app whose Info.plist
// declares it, which shows what it opened.
TEST(NativeAppsOnPhone, URLsDeviceCtlCantOpenReachSafariOrTheAppThatDeclaresTheirScheme) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.whenLive({{"op", "lock_state"}})) << "the session never went live";
    on.engine->openURL("https://example.com/Path?q=1");
    auto launches = on.controlJson("launches");
    ASSERT_EQ(launches.size(), 1u) << launches;
    EXPECT_EQ(launches[0]["bundle"], "com.apple.mobilesafari");
    EXPECT_EQ(launches[0]["url"], "https://example.com/Path?q=1");
    EXPECT_TRUE(runningPid(on, "com.apple.mobilesafari"));

    const std::string testApp = "com.vantorel.tolvane.testapp";
    on.engine->openURL("TolvaneTest://hello?from=bench");
    launches = on.controlJson("launches");
    ASSERT_EQ(launches.size(), 2u) << launches;
    EXPECT_EQ(launches[1]["bundle"], testApp);
    const auto screen = on.controlJson("screen");
    EXPECT_EQ(screen["app"], testApp) << screen;
    json opened;
    for (const auto& element : screen["elements"])
        if (element["id"] == "openedURL") opened = element["value"];
    EXPECT_EQ(opened, "TolvaneTest://hello?from=bench") << screen;

    // A scheme no app declares opens nothing, and is told as such.
    try {
        on.engine->openURL("nobodys-scheme://x");
        ADD_FAILURE() << "a scheme no app declares opened";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "No app on Bench iPhone opens nobodys-scheme: links. Check the URL's scheme, or "
                                   "install the app that declares it (list_apps lists what is installed), then call "
                                   "open_url again.");
    }
    EXPECT_EQ(on.controlJson("launches").size(), 2u);
}

TEST(NativeAppsOnPhone, ALockedPhoneIsToldToBeUnlockedAndLaunchesNothing) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.whenLive({{"op", "lock_state"}})) << "the session never went live";
    ASSERT_EQ(on.phone.control("lock"), "ok");
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { on.engine->launchApp(sampleBundle); },
             [&] { on.engine->openURL("https://example.com/"); }}) {
        try {
            attempt();
            ADD_FAILURE() << "a locked phone took it";
        } catch (const DeviceLockedError& error) {
            EXPECT_EQ(error.deviceName(), "Bench iPhone");
            EXPECT_EQ(error.system(), "iOS");
        }
    }
    EXPECT_EQ(on.controlJson("launches"), json::array());
    EXPECT_FALSE(runningPid(on, sampleBundle));
}

TEST(NativeLanguageOnPhone, TheLanguageIsReadChangedAndConfirmed) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.whenLive({{"op", "lock_state"}})) << "the session never went live";
    auto stored = [&](const char* key) {
        return on.controlJson(std::string("lockdown-get com.apple.international ") + key);
    };

    EXPECT_EQ(on.engine->deviceLanguage(), (DeviceLanguage{{"en"}, "en_US", false}));

    // The home screen starts again and the app that was open ends with it,
    // as set_language's answer says.
    on.engine->launchApp(sampleBundle);
    ASSERT_TRUE(runningPid(on, sampleBundle));
    const auto changed = on.engine->setLanguage("fr", std::nullopt);
    EXPECT_EQ(changed, (DeviceLanguage{{"fr"}, "en_US", true}));
    EXPECT_EQ(runningPid(on, sampleBundle), std::nullopt) << "the app still runs";
    EXPECT_EQ(stored("Language"), "fr");
    // The device lists no French region format in the current region, so
    // none was written.
    EXPECT_EQ(stored("Locale"), nullptr);

    EXPECT_EQ(on.engine->setLanguage("ja", "ja_JP"), (DeviceLanguage{{"ja"}, "ja_JP", true}));
    EXPECT_EQ(stored("Language"), "ja");
    EXPECT_EQ(stored("Locale"), "ja_JP");

    // What the device doesn't offer changes nothing on it.
    try {
        on.engine->setLanguage("it", std::nullopt);
        ADD_FAILURE() << "Italian was taken";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Bench iPhone doesn't offer Italian (it). Its languages: de, en, fr, ja.");
    }
    EXPECT_EQ(stored("Language"), "ja");
    EXPECT_EQ(on.engine->deviceLanguage(), (DeviceLanguage{{"ja"}, "ja_JP", false}));
}

}  // namespace
}  // namespace tolvane
