// Listing web views and evaluating scripts through a web inspector daemon
// on a real Unix socket (a fake that speaks the daemon's messages): which
// devices are refused before anything is sent, what a listing holds, and
// how an evaluation's answers and failures read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "support/FakeAgentHost.h"
#include "support/FakeWebDebugDaemon.h"
#include "support/TestSupport.h"
#include "webview/WebViewDebugging.h"
#include "webview/WebViewListing.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FakeWebDebugDaemon;

constexpr const char* webDeviceUDID = "5C0D9E20-0000-4000-8000-0000000000C3";

class WebViewDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.webInspectorSocket = [this](const std::string& udid) -> std::optional<std::string> {
            EXPECT_EQ(udid, webDeviceUDID);
            return inspector.path();
        };
        FakeWebDebugDaemon::App safari{"PID:10", "Safari", "com.apple.mobilesafari", false, std::nullopt, false,
                                     {{1, "WIRTypeWebPage", "Cart", "https://shop.example.test/cart", std::nullopt},
                                      {2, "WIRTypeJavaScript", std::nullopt, std::nullopt, "someone-else"}}};
        FakeWebDebugDaemon::App content{"PID:11", "Web Content", std::nullopt, true, "PID:10", false,
                                      {{5, "WIRTypeWeb", "Tab", "https://example.test/", std::nullopt}}};
        FakeWebDebugDaemon::App mail{"PID:12", "Mail", "com.apple.mobilemail", false, std::nullopt, true, {}};
        inspector.setApps({safari, content, mail});
    }

    testing::TempDir folder;
    FakeWebDebugDaemon inspector{folder.path()};
    DeviceFiles files;
    DeviceRecord simulator = testing::bootedPhoneRecord(webDeviceUDID, "Test Phone");
};

TEST_F(WebViewDeviceTest, AListingHoldsEveryAnsweringAppsPagesAndNamesTheSilentOnes) {
    const auto listing = files.webViews(simulator);
    ASSERT_EQ(listing.targets.size(), 3u);
    EXPECT_EQ(listing.targets[0], (WebViewTarget{"PID:10", 1, WebViewTarget::Kind::page, "Cart",
                                                 "https://shop.example.test/cart", "Safari", "com.apple.mobilesafari",
                                                 false}));
    EXPECT_EQ(listing.targets[1].kind, WebViewTarget::Kind::jsContext);
    EXPECT_TRUE(listing.targets[1].inUse);
    // The web content process's page belongs to the browser it serves.
    EXPECT_EQ(listing.targets[2].appID, "PID:11");
    EXPECT_EQ(listing.targets[2].appName, "Safari");
    EXPECT_EQ(listing.notAnswering,
              (std::vector<WebViewListing::App>{{"PID:12", "Mail", "com.apple.mobilemail"}}));
    EXPECT_TRUE(WebViewInspection::canListWebViews(files, simulator));
}

TEST_F(WebViewDeviceTest, DevicesWithoutInspectableWebViewsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        DeviceRecord device;
        std::string message;
        ToolErrorCode code;
    };
    auto watch = testing::phoneSimulatorRecord("W1", "Wrist", SimulatorState::booted);
    watch.simulator->productFamily = "Apple Watch";
    watch.deviceClass = "Watch";
    auto tv = testing::phoneSimulatorRecord("T1", "Den", SimulatorState::booted);
    tv.simulator->productFamily = "Apple TV";
    tv.deviceClass = "AppleTV";
    const std::vector<Case> cases{
        {DeviceRecord(testing::testEmulator("Pixel_8", "Pixel 8", AndroidEmulator::State::booted)),
         "Inspecting web views works on iPhones, iPads and their simulators; Android's WebViews aren't supported yet.",
         ToolErrorCode::unsupported},
        {watch, "Apple Watch has no web views to inspect: WebKit's web views are on iPhone, iPad and Apple Vision "
                "Pro.",
         ToolErrorCode::unsupported},
        {tv, "Apple TV has no web views to inspect: WebKit's web views are on iPhone, iPad and Apple Vision Pro.",
         ToolErrorCode::unsupported},
        {testing::phoneSimulatorRecord(webDeviceUDID, "Test Phone", SimulatorState::shutdown),
         "Test Phone is shut down: start it (start_simulator) to inspect its web views.", ToolErrorCode::deviceNotReady},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.name);
        try {
            files.webViews(c.device);
            ADD_FAILURE() << "listed";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.inputSent(), false);
        }
    }
    files.webInspectorSocket = [](const std::string&) { return std::optional<std::string>(""); };
    try {
        files.evaluate("1", "PID:10", 1, simulator, 10);
        ADD_FAILURE() << "evaluated";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Test Phone has no web inspector running (its simulator didn't say where it is).");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
    }
    EXPECT_TRUE(inspector.selectors().empty());

    // A real device's tasks go through the native bridge, which finds no
    // way to it here: its failure is the listing's.
    testing::TempDir nowhere;
    testing::ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", (nowhere.path() / "usbmuxd").string());
    const DeviceRecord phone("00008140-00AB12CD34EF5678", "Pat's iPhone");
    EXPECT_EQ(files.webViewRequest("webview_list", phone), json({{"op", "webview_list"}}));
    try {
        files.webViews(phone);
        ADD_FAILURE() << "listed";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Pat's iPhone isn't ready: device is not connected. Ask the user to connect it to "
                                   "this computer (with a cable, or on the same Wi-Fi), then try again.");
        EXPECT_EQ(error.code(), ToolErrorCode::deviceNotReady);
    }
}

TEST_F(WebViewDeviceTest, ADaemonThatHangsUpFailsTheListingWithItsOwnWords) {
    inspector.setHangUp(true);
    try {
        files.webViews(simulator);
        ADD_FAILURE() << "listed";
    } catch (const WebInspectorOff&) {
        ADD_FAILURE() << "a simulator's hang-up isn't its Web Inspector setting";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "webinspectord hung up before answering (webinspectord closed the connection)");
    }
    EXPECT_FALSE(WebViewInspection::canListWebViews(files, simulator));
}

TEST_F(WebViewDeviceTest, EvaluationRunsTheExpressionInThePageAndReadsItsValue) {
    for (const bool multiplexing : {false, true}) {
        SCOPED_TRACE(multiplexing ? "through a target" : "directly");
        inspector.setTargetMultiplexing(multiplexing);
        inspector.setPageAnswer([](std::int64_t page, const json& command) -> std::optional<json> {
            EXPECT_EQ(page, 1);
            EXPECT_EQ(command["params"]["returnByValue"], true);
            return json{{"id", command["id"]},
                        {"result", {{"result", {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}},
                                    {"wasThrown", false}}}};
        });
        const auto value = files.evaluate("document.body", "PID:10", 1, simulator, 10);
        EXPECT_EQ(value.type, "object");
        ASSERT_TRUE(value.value);
        EXPECT_TRUE(value.value->is_null());
        EXPECT_FALSE(value.thrown);
        EXPECT_EQ(inspector.expressions().back(), "document.body");
    }

    inspector.setTargetMultiplexing(false);
    inspector.setPageAnswer([](std::int64_t, const json& command) -> std::optional<json> {
        return json{{"id", command["id"]},
                    {"result", {{"result", {{"description", "ReferenceError: Can't find variable: nope"}}},
                                {"wasThrown", true}}}};
    });
    const auto thrown = files.evaluate("nope", "PID:10", 1, simulator, 10);
    EXPECT_EQ(thrown.type, "undefined");
    EXPECT_EQ(thrown.value, std::nullopt);
    EXPECT_EQ(thrown.description, "ReferenceError: Can't find variable: nope");
    EXPECT_TRUE(thrown.thrown);
}

TEST_F(WebViewDeviceTest, PagesThatAreGoneOrSilentFailWithTheirCodes) {
    struct Case {
        std::string app;
        std::int64_t page;
        double timeout;
        std::string message;
        ToolErrorCode code;
    };
    inspector.setPageAnswer([](std::int64_t, const json&) { return std::optional<json>(); });
    const std::vector<Case> cases{
        {"PID:10", 9, 10,
         "Web view 10.9 isn't on Test Phone any more: page 9 of PID:10 is gone (closed, or replaced by a new web view).",
         ToolErrorCode::webViewGone},
        {"PID:44", 1, 10,
         "Web view 44.1 isn't on Test Phone any more: PID:44 is no longer running (or no longer inspectable).",
         ToolErrorCode::webViewGone},
        {"PID:12", 1, 10,
         "Web view 12.1 on Test Phone: PID:12 didn't list its pages in time (an app suspended in the background "
         "doesn't answer: bring it to the front).",
         ToolErrorCode::webViewBusy},
        // The page announces no target and gets nothing sent before the
        // short time limit passes.
        {"PID:10", 1, 0.2,
         "Web view 10.1 on Test Phone: the page didn't accept the inspector (another one, such as Safari's Web "
         "Inspector, may have it open).",
         ToolErrorCode::webViewBusy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            files.evaluate("1 + 1", c.app, c.page, simulator, c.timeout);
            ADD_FAILURE() << "evaluated";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.inputSent(), false);
        }
    }
}

TEST(WebViewFailures, ErrorObjectsReadAsTheirCodesSay) {
    const DeviceRecord phone("00008140-00AB12CD34EF5678", "Pat's iPhone");
    struct Case {
        json error;
        std::string message;
        std::optional<ToolErrorCode> code;
        std::optional<bool> inputSent;
    };
    const std::vector<Case> cases{
        {{{"code", "gone"}, {"message", "the tab closed"}}, "Web view 7.2 isn't on Pat's iPhone any more: the tab closed.",
         ToolErrorCode::webViewGone, false},
        {{{"code", "busy"}}, "Web view 7.2 on Pat's iPhone: the web view didn't run the script.",
         ToolErrorCode::webViewBusy, false},
        {{{"code", "silent"}, {"message", 5}}, "Web view 7.2 on Pat's iPhone: the web view didn't run the script.",
         ToolErrorCode::webViewBusy, false},
        {{{"code", "crashed"}, {"message", "it crashed"}}, "Web view 7.2 on Pat's iPhone: it crashed.", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto error = DeviceFiles::webViewFailure(c.error, "7.2", phone);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.inputSent(), c.inputSent);
    }
    EXPECT_EQ(WebInspectorOff("Pat's iPhone").message(),
              "Web Inspector is off on Pat's iPhone: turn it on in Settings \u203a Apps \u203a Safari \u203a Advanced "
              "\u203a Web Inspector (off by default), with the device unlocked, then try again.");
}

}  // namespace
}  // namespace tolvane
