// The app and process tools, open_url and the side button on the virtual
// iPhone through the real bridge, each judged by what the device itself
// keeps: its home screen, its installed apps, its processes and its lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "devicedata/DeviceFiles.h"
#include "devicedata/DeviceTaskRunner.h"
#include "mcp/MCPServer.h"
#include "tools/ToolTable.h"
#include "engine/HardwareButton.h"
#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "foundation/Text.h"
#include "nativeengine/NativeEngine.h"
#include "screentools/ScreenHandlers.h"
#include "PhonePictures.h"
#include "TestSupport.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using tolvane::testing::EngineOnPhone;

const std::string testApp = "com.vantorel.tolvane.testapp";

std::string appToolText(const std::vector<MCPContent>& contents) {
    std::string joined;
    for (const auto& content : contents)
        if (content.kind == MCPContent::Kind::text) joined += (joined.empty() ? "" : "\n") + content.text;
    return joined;
}

std::vector<std::string> devicePids(const EngineOnPhone& on, const std::string& bundle) {
    std::vector<std::string> pids;
    for (const auto& process : on.controlJson("processes"))
        if (process.value("bundle", "") == bundle) pids.push_back(std::to_string(process["pid"].get<std::int64_t>()));
    return pids;
}

TEST(NativeAppToolsOnPhone, TheHomeScreensAppsAreInstalledAndTheirProcessesKnownByBundle) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";
    const auto context = tolvane::testing::engineToolContext(on.engine);

    // Every app the home screen shows is one the device lists as installed.
    const auto home = on.controlJson("screen");
    ASSERT_EQ(home.value("screen", ""), "home") << home;
    const auto apps = on.engine->listApps();
    ASSERT_FALSE(home["iconFrames"].empty());
    for (const auto& icon : home["iconFrames"]) {
        const auto bundle = icon["bundle"].get<std::string>();
        const auto listed = std::find_if(apps.begin(), apps.end(), [&](const auto& app) { return app.bundleID == bundle; });
        ASSERT_NE(listed, apps.end()) << bundle << " shows on the home screen but isn't installed";
        EXPECT_EQ(listed->name, icon["label"].get<std::string>());
    }
    EXPECT_NE(appToolText(tt::listApps(json::object(), context)).find("Tolvane Test — " + testApp), std::string::npos);

    // So the test app launches as it is, and its process is known by its bundle.
    tt::launchApp({{"bundle_id", testApp}}, context);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.controlJson("screen").value("app", "") == testApp; },
                                            std::chrono::seconds(30)));
    const auto pids = devicePids(on, testApp);
    ASSERT_EQ(pids.size(), 1u);
    const auto processes = appToolText(tt::listProcesses({{"apps_only", true}}, context));
    const auto row = processes.find("  tolvanetest  " + testApp);
    ASSERT_NE(row, std::string::npos) << processes;
    const auto rowStart = processes.rfind('\n', row) + 1;
    const std::string pidColumn = processes.substr(rowStart, row - rowStart);
    EXPECT_EQ(std::string(text::trimmedSpacesAndTabs(pidColumn)), pids[0]) << processes;
    // A system app's process too: Safari, opened for a web address.
    tt::openURL({{"url", "https://example.com/"}}, context);
    const auto withSafari = appToolText(tt::listProcesses({{"name", "safari"}}, context));
    EXPECT_NE(withSafari.find("  Safari  com.apple.mobilesafari"), std::string::npos) << withSafari;

    // It runs, so terminating it ends its process.
    EXPECT_EQ(appToolText(tt::terminateApp({{"bundle_id", testApp}}, context)), "Terminated " + testApp + ".");
    EXPECT_TRUE(devicePids(on, testApp).empty());
    EXPECT_EQ(appToolText(tt::terminateApp({{"bundle_id", testApp}}, context)),
              testApp + " wasn't running on Bench iPhone; nothing was terminated.");
}

// The app in front goes by the name the phone lists it under, whichever of
// its screens shows, as iOS names its application element.
TEST(NativeAppToolsOnPhone, TheAppInFrontIsNamedAsThePhoneListsItOnAnyOfItsScreens) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";
    const auto context = tolvane::testing::engineToolContext(on.engine);
    tt::launchApp({{"bundle_id", testApp}}, context);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.controlJson("screen").value("app", "") == testApp; },
                                            std::chrono::seconds(30)));
    tt::tapText({{"text", "List"}}, context);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.controlJson("screen").value("title", "") == "Rows"; },
                                            std::chrono::seconds(30)))
        << on.controlJson("screen").dump();
    std::string answer;
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] {
            answer = appToolText(tt::getForegroundApp(json::object(), context));
            return answer.find("note: the device is still describing") == std::string::npos;
        },
        std::chrono::seconds(30)));
    const auto pids = devicePids(on, testApp);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(answer, "app: Tolvane Test\nbundle_id: " + testApp + "\npid: " + pids[0]);
}

TEST(NativeAppToolsOnPhone, AURLThatLeavesTheScreenAsItWasIsToldSo) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";
    const auto context = tolvane::testing::engineToolContext(on.engine);
    // Safari comes to the front with the page.
    tt::openURL({{"url", "https://example.com/"}}, context);
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] { return on.controlJson("screen").value("app", "") == "com.apple.mobilesafari"; },
        std::chrono::seconds(30)));
    // The mirror has caught up with it before the URL goes out again, so
    // no frame of it still on its way can pass for the URL's change.
    tolvane::testing::TempDir pictures;
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] {
            const auto shown = on.engine->video()->snapshot();
            return shown && tolvane::testing::blockDifference(
                                *shown, tolvane::testing::phoneScreenshot(on.phone, pictures)) < 12.0;
        },
        std::chrono::seconds(30)));
    // Safari shows that address already: a still screen sends no frames that
    // could pass for a change.
    const auto answer = appToolText(tt::openURL({{"url", "https://example.com/"}}, context));
    EXPECT_EQ(answer,
              "Asked Bench iPhone to open https://example.com/, but its screen didn't change. Take a screenshot to "
              "check; if it didn't open, call open_url again.");
    EXPECT_EQ(on.controlJson("screen").value("app", ""), "com.apple.mobilesafari");
}

TEST(NativeLockOnPhone, TheSideButtonPutsThePhoneToSleepLockedAndHomeWakesIt) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";
    ASSERT_EQ(on.engine->isLocked(), false);

    on.engine->press(HardwareButton::lock);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.controlJson("screen").value("screen", "") == "asleep"; },
                                            std::chrono::seconds(20)));
    // Locked as lockdown tells it, which is how the engine reads it.
    EXPECT_EQ(on.engine->isLocked(), true);

    on.engine->press(HardwareButton::home);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.controlJson("screen").value("screen", "") == "home"; },
                                            std::chrono::seconds(20)));
    EXPECT_EQ(on.engine->isLocked(), false);
}

// The agent host of the tool server, with the device-data service reaching
// the phone through the bridge as the app's does.
class PhoneDataHost : public tolvane::testing::HeadlessAgentHost {
public:
    explicit PhoneDataHost(const std::filesystem::path& cache) : files(cache, DeviceTaskRunner::live()) {}
    DeviceFiles files;
    DeviceFiles& deviceFiles() override { return files; }
};

// What the agent reads through the tool server when the phone can't do what
// it asked: the phone's own words where it has some, then what exists, what
// is accepted, or which call to make next.
TEST(NativeAppToolsOnPhone, RefusalsNameTheNextStep) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";
    const auto container = on.phone.control(std::string("afc-container ") + testApp);
    ASSERT_TRUE(container.starts_with("ok ")) << container;
    std::filesystem::create_directories(std::filesystem::path(container.substr(3)) / "Documents");
    tolvane::testing::TempDir cache;
    const auto host = std::make_shared<PhoneDataHost>(cache.path());
    tolvane::testing::engineToolContext(on.engine, host);
    const auto server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> { return std::nullopt; };
    tt::registerTools(server, host);
    const std::string missingApp = (cache.path() / "builds" / "Shop.ipa").string();

    struct Case {
        const char* tool;
        json arguments;
        std::string starts;  // the refusal begins so ("": it is `ends` alone)
        std::string ends;
        ToolErrorCode code;
    };
    const Case cases[] = {
        {"launch_app", {{"bundle_id", "com.example.nothere"}},
         "launch com.example.nothere: The application could not be found.",
         " com.example.nothere isn't installed on Bench iPhone. Call list_apps for the installed apps.",
         ToolErrorCode::failed},
        {"open_url", {{"url", "nosuchscheme://x"}}, "",
         "No app on Bench iPhone opens nosuchscheme: links. Check the URL's scheme, or install the app that declares "
         "it (list_apps lists what is installed), then call open_url again.",
         ToolErrorCode::notFound},
        {"install_app", {{"path", missingApp}}, "",
         "No file or folder at " + missingApp +
             ". install_app takes the path on this computer of an .ipa or an .app built for the device (~ allowed).",
         ToolErrorCode::invalidArguments},
        {"app_files", {{"bundle_id", testApp}, {"action", "list"}, {"path", "files"}}, "",
         "No file or folder at \"files\" in " + testApp +
             "'s container on Bench iPhone. Call app_files with action list to see what is there.",
         ToolErrorCode::notFound},
        {"app_files", {{"bundle_id", testApp}, {"action", "download"}, {"path", "Documents/log.txt"}}, "",
         "No file or folder at \"Documents/log.txt\" in " + testApp +
             "'s container on Bench iPhone. Call app_files with action list and path \"Documents\" to see what is "
             "there.",
         ToolErrorCode::notFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        const auto outcome = server->callTool(c.tool, c.arguments);
        ASSERT_TRUE(outcome.error) << "told: " << appToolText(outcome.content);
        const auto& message = outcome.error->message;
        if (c.starts.empty()) {
            EXPECT_EQ(message, c.ends);
        } else {
            EXPECT_EQ(message.rfind(c.starts, 0), 0u) << message;
            EXPECT_TRUE(message.ends_with(c.ends)) << message;
        }
        EXPECT_EQ(outcome.error->code, c.code);
    }
    EXPECT_EQ(on.controlJson("screen").value("screen", ""), "home") << "a refused call changed the screen";
}

}  // namespace
}  // namespace tolvane
