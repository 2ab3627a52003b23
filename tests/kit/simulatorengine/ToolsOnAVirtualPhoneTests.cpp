// Tools called through the tool table and the agent host the tool server
// uses, on a virtual iPhone booted through the stand-in: what each answers,
// and what the phone then shows or keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "EngineTestSupport.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPServer.h"
#include "SimHomeAgentHost.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "toolbase/ToolConstants.h"
#include "tools/ToolTable.h"
#include "ToolServerOnAVirtualPhone.h"
#include "VirtualDeviceLock.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class ToolsOnAVirtualPhone : public testing::ToolServerOnAVirtualPhone {
protected:
    ToolsOnAVirtualPhone() : ToolServerOnAVirtualPhone("Pocket") {}

    // The status bar override the stand-in keeps for the phone (null: none).
    nlohmann::json statusBarOverride() {
        const auto settings = sims.home() / "devices" / udid / "settings.json";
        if (!std::filesystem::exists(settings)) return nullptr;
        return nlohmann::json::parse(testing::readFile(settings)).value("statusBar", nlohmann::json(nullptr));
    }
};

// Locked with a passcode, the phone opens no app and no link: each tool is
// refused as the locked phone's, nothing is sent, and it stays locked.
TEST_F(ToolsOnAVirtualPhone, AppsLinksAndSettingsAreRefusedWhileItIsLocked) {
    testing::lockVirtualDevice(sims.home(), udid, "1234");
    const std::string locked = "Pocket is locked: iOS opens apps and links only once it's unlocked. ";
    struct Case {
        const char* tool;
        nlohmann::json arguments;
    };
    const Case cases[] = {
        {"launch_app", {{"bundle_id", "com.apple.Maps"}}},
        {"launch_app", {{"name", "Settings"}, {"relaunch", true}}},
        {"open_url", {{"url", "https://example.com/"}}},
        {"open_settings", {{"page", "wifi"}}},
        {"open_settings", nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        const auto outcome = server->callTool(c.tool, c.arguments);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, std::optional<ToolErrorCode>(ToolErrorCode::deviceLocked));
        EXPECT_EQ(outcome.error->inputSent, std::optional<bool>(false));
        EXPECT_EQ(outcome.error->message.rfind(locked, 0), 0u) << outcome.error->message;
        EXPECT_TRUE(outcome.error->message.ends_with(std::string(", then call ") + c.tool + " again."))
            << outcome.error->message;
        EXPECT_EQ(engine->isLocked(), std::optional<bool>(true));
        EXPECT_TRUE(testing::virtualDeviceReportsLocked(sims.home(), udid));
    }
    for (const auto& line : sims.invocations()) {
        ASSERT_GE(line.size(), 2u);
        EXPECT_FALSE(line[0] == "simctl" && (line[1] == "launch" || line[1] == "openurl")) << line[1];
    }
}

// A web address opens in Safari, which shows its page under that address,
// as the answer says: not an empty window.
TEST_F(ToolsOnAVirtualPhone, AWebAddressOpensSafariOnItsPage) {
    const auto outcome = server->callTool("open_url", {{"url", "https://example.com/shop"}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    auto addressShown = [&] {
        try {
            for (const auto& node : engine->accessibilityTree(true).nodes)
                if (node.identifier == "address") return node.value.value_or("");
        } catch (const std::exception&) {
        }
        return std::string();
    };
    EXPECT_TRUE(testing::waitUntil([&] { return addressShown() == "https://example.com/shop"; }, 20s)) << addressShown();
    EXPECT_TRUE(testing::engineShows(*engine, "Choose a size"));
}

// An override someone else set (here through devicectl, outside Tolvane)
// is taken back by clear=true, as its answer says.
TEST_F(ToolsOnAVirtualPhone, ClearingTheStatusBarTakesBackAnOverrideSetElsewhere) {
    sims.run({"devicectl", "device", "simulate", "statusBar", "override", "--device", udid, "--time", "10:10"});
    ASSERT_EQ(statusBarOverride(), (nlohmann::json{{"time", "10:10"}}));

    const auto outcome = server->callTool("set_status_bar", {{"clear", true}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    ASSERT_EQ(outcome.content.size(), 1u);
    EXPECT_EQ(outcome.content[0].text, "Pocket shows its real status bar again.");
    EXPECT_EQ(statusBarOverride(), nullptr);
}

// What a launch leaves in front: an app the phone has no screens for comes
// to the front with an empty window, and an app that crashes at launch
// leaves the home screen there and is told as crashed, though it ran
// before and was relaunched.
TEST_F(ToolsOnAVirtualPhone, ALaunchedAppComesToTheFrontAndACrashedOneLeavesTheHomeScreen) {
    constexpr const char* testApp = "com.vantorel.tolvane.testapp";
    struct Case {
        const char* what;
        nlohmann::json arguments;
        const char* answer;     // the answer, or the start of the refusal when `crashes`
        bool crashes;
        const char* frontApp;  // the label of the application in front; "" for the home screen
    };
    const Case cases[] = {
        {"an app without screens", {{"name", "Photos"}}, "Launched com.apple.mobileslideshow.", false, "Photos"},
        {"an app that crashes at launch",
         {{"bundle_id", testApp}, {"relaunch", true}, {"arguments", {"-TolvaneCrash"}}},
         "com.vantorel.tolvane.testapp crashed on launch on Pocket: ", true, ""},
        {"an app that crashes at launch, relaunched with its arguments alone",
         {{"bundle_id", testApp}, {"arguments", {"-TolvaneCrash"}}},
         "com.vantorel.tolvane.testapp crashed on launch on Pocket: ", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sims.run({"simctl", "launch", udid, testApp});
        ASSERT_TRUE(testing::waitUntil([&] { return testing::engineShows(*engine, "counter"); }, 20s));

        const auto outcome = server->callTool("launch_app", c.arguments);
        if (c.crashes) {
            ASSERT_TRUE(outcome.error) << "told: " << (outcome.content.empty() ? "" : outcome.content[0].text);
            EXPECT_EQ(outcome.error->message.rfind(c.answer, 0), 0u) << outcome.error->message;
        } else {
            ASSERT_FALSE(outcome.error) << outcome.error->message;
            ASSERT_FALSE(outcome.content.empty());
            EXPECT_EQ(outcome.content[0].text, c.answer);
        }
        EXPECT_TRUE(testing::waitUntil([&] {
            const auto tree = engine->accessibilityTree(true);
            return !tree.nodes.empty() && tree.nodes.front().label.value_or("") == c.frontApp &&
                   !testing::engineShows(*engine, "counter");
        }, 10s));
        if (std::string(c.frontApp).empty()) {
            EXPECT_TRUE(testing::engineShows(*engine, "Safari")) << "its icon";
        }
    }
}

// Every Settings page open_settings names is a page of the phone's Settings
// app, and opening one shows it, titled as on a real phone.
TEST_F(ToolsOnAVirtualPhone, EverySettingsPageTheToolNamesOpensOnThePhone) {
    const auto screens = nlohmann::json::parse(
        testing::readFile(sims.home() / "devices" / udid / "data" / "VirtualDevice" / "screens.json"));
    const auto& links = screens.at("apps").at("com.apple.Preferences").at("urls");
    for (const auto& [page, url] : TolvaneTools::settingsPages()) EXPECT_TRUE(links.contains(url)) << page;

    struct Case {
        const char* page;
        const char* title;
        const char* setting;
    };
    const Case cases[] = {
        {"sounds", "Sounds & Haptics", "Ringtone"},
        {"language_region", "Language & Region", "Region"},
        {"privacy_tracking", "Tracking", "Allow Apps to Request to Track"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const auto outcome = server->callTool("open_settings", {{"page", c.page}});
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_TRUE(testing::waitUntil([&] {
            return testing::engineShows(*engine, c.title) && testing::engineShows(*engine, c.setting) &&
                   !testing::engineShows(*engine, "generalRow");
        }, 10s));
    }
}

// What the agent reads when the phone can't do what it asked, through the
// tool server: the device's own words where it has some, then what exists,
// what is accepted, or which call to make next.
TEST_F(ToolsOnAVirtualPhone, RefusalsNameTheNextStep) {
    constexpr const char* testApp = "com.vantorel.tolvane.testapp";
    const std::string missingApp = (std::filesystem::temp_directory_path() / "no-such-folder" / "Shop.app").string();
    struct Case {
        const char* tool;
        nlohmann::json arguments;
        std::string starts;  // the refusal begins so ("": checked by `ends` alone)
        std::string ends;
        std::optional<ToolErrorCode> code;
        const char* sentTo;  // the simctl command it reaches, or none
    };
    const Case cases[] = {
        {"launch_app", {{"bundle_id", "com.example.nothere"}}, "The request to open \"com.example.nothere\" failed.",
         " com.example.nothere isn't installed on Pocket. Call list_apps for the installed apps.", ToolErrorCode::failed,
         "launch"},
        {"open_url", {{"url", "nosuchscheme://x"}}, "Simulator device failed to open nosuchscheme://x.",
         " No app on Pocket opens nosuchscheme: links. Check the URL's scheme, or install the app that declares it "
         "(list_apps lists what is installed), then call open_url again.",
         ToolErrorCode::notFound, "openurl"},
        {"open_url", {{"url", "example dot com"}}, "",
         "Nothing was sent: \"example dot com\" isn't a URL: give it with its scheme, such as https://example.com/ "
         "or myapp://path.",
         ToolErrorCode::invalidArguments, nullptr},
        {"install_app", {{"path", missingApp}}, "",
         "No file or folder at " + missingApp +
             ". install_app takes the path on this computer of an .app built for the simulator (~ allowed).",
         ToolErrorCode::invalidArguments, nullptr},
        {"app_files", {{"bundle_id", testApp}, {"action", "list"}, {"path", "files"}}, "",
         "No file or folder at \"files\" in " + std::string(testApp) +
             "'s container on Pocket. Call app_files with action list to see what is there.",
         ToolErrorCode::notFound, nullptr},
        {"app_files", {{"bundle_id", testApp}, {"action", "list"}, {"path", "Documents/old/notes"}}, "",
         "No file or folder at \"Documents/old/notes\" in " + std::string(testApp) +
             "'s container on Pocket. Call app_files with action list and path \"Documents\" to see what is there.",
         ToolErrorCode::notFound, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        const auto before = sims.invocations().size();
        const auto outcome = server->callTool(c.tool, c.arguments);
        ASSERT_TRUE(outcome.error) << "told: " << (outcome.content.empty() ? "" : outcome.content[0].text);
        const auto& message = outcome.error->message;
        EXPECT_EQ(message.rfind(c.starts, 0), 0u) << message;
        EXPECT_TRUE(message.ends_with(c.ends)) << message;
        if (c.starts.empty()) {
            EXPECT_EQ(message, c.ends);
        }
        EXPECT_EQ(outcome.error->code, c.code);
        const auto invocations = sims.invocations();
        std::vector<std::string> reached;
        for (auto line = invocations.begin() + static_cast<std::ptrdiff_t>(before); line != invocations.end(); ++line)
            if (line->size() >= 2 && line->at(0) == "simctl" &&
                (line->at(1) == "launch" || line->at(1) == "openurl" || line->at(1) == "install"))
                reached.push_back(line->at(1));
        EXPECT_EQ(reached, c.sentTo ? std::vector<std::string>{c.sentTo} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tolvane
