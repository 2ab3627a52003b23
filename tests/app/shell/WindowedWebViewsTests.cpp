// The web views window on the windowed app under Xvfb, found and clicked
// through the desktop's accessibility bus: opened from the Device menu for
// the chosen device, it lists the Safari page of the device's own web
// inspector (a stand-in simulator's daemon on its Unix socket, the virtual
// iPhone's service over usbmuxd), and its Inspect button, named for the
// page, attaches a Web Inspector session to that page on the device, in a
// window of its own.
// Both windows carry the app's menus, as every window does.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "AccessibleAppFixture.h"
#include "VirtualIPhone.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using WebViewsElement = AccessibilityBus::Element;

struct WindowedWebViewsFixture : AccessibleAppFixture {
    void startWith(const std::string& name) {
        std::filesystem::create_directories(dir / "config" / "Tolvane");
        writeFile(dir / "config" / "Tolvane" / "defaults.json", nlohmann::json{{"autoMirror", true}}.dump());
        start();
        ASSERT_TRUE(waitUntil(
            [&] {
                return cli({"call", "list_devices"}).find(name) != std::string::npos;
            },
            std::chrono::seconds(60)))
            << cli({"call", "list_devices"}) << app->standardError();
    }
    // Whether the window of that title carries the app's menu bar, once it
    // shows.
    bool carriesMenus(const std::string& title) {
        return waitUntil(
            [&] {
                const auto all = access->elements();
                const auto window = std::find_if(all.begin(), all.end(), [&](const WebViewsElement& e) {
                    return e.depth == 1 && e.name == title;
                });
                if (window == all.end()) return false;
                const auto menu = [&](const char* name) {
                    return findUnder(*window, [&](const WebViewsElement& e) {
                        return e.name == name && (e.role == "menu item" || e.role == "menu");
                    });
                };
                return menu("Window") && menu("Help");
            },
            std::chrono::seconds(30));
    }
    bool click(const std::optional<WebViewsElement>& element) {
        if (!element) return false;
        clickAt(element->middleX(), element->middleY());
        return true;
    }

    // Chooses the device, opens its web views window from the Device menu,
    // inspects the Safari page listed there, and judges
    // by the window the session opened in and by the row, which reads
    // "Show" only once the device attached the inspector.
    void inspectSafariPage(const std::string& device) {
        ASSERT_TRUE(click(access->waitFor(device, "tree item")))
            << access->describe() << app->standardError();
        ASSERT_TRUE(access->waitFor("Screenshot", "push button")) << access->describe();
        ASSERT_TRUE(click(access->waitFor("Device", "menu item"))) << access->describe();
        ASSERT_TRUE(click(access->waitFor("Inspect Web Views…", "menu item"))) << access->describe();

        const auto title = access->waitFor("Sheet Demo", "label");
        ASSERT_TRUE(title) << access->describe() << appLog();
        EXPECT_TRUE(access->waitForMatch([&](const WebViewsElement& e) {
            return e.name == "Web Views — " + device;
        })) << access->describe();
        display->screenshot(artifactPath("web-views-" + device + ".png"));
        EXPECT_TRUE(carriesMenus("Web Views — " + device)) << access->describe();

        // The row's button stands on the title's line, and says which page
        // it inspects.
        const auto inspect = access->waitForMatch([&](const WebViewsElement& e) {
            return e.name == "Inspect Sheet Demo" && e.role == "push button" && e.y <= title->middleY() + 12 &&
                   e.y + e.height >= title->middleY() - 12;
        });
        ASSERT_TRUE(click(inspect)) << access->describe();

        const std::string windowTitle = "Sheet Demo — Safari — " + device;
        EXPECT_TRUE(access->waitForMatch([&](const WebViewsElement& e) { return e.name == windowTitle; }))
            << access->describe() << appLog();
        EXPECT_TRUE(access->waitFor("Show Sheet Demo", "push button")) << access->describe() << appLog();
        EXPECT_TRUE(waitUntil(
            [&] { return appLog().find("web views: Web Inspector opened on ") != std::string::npos; },
            std::chrono::seconds(30)))
            << appLog();
        display->screenshot(artifactPath("web-inspector-" + device + ".png"));
        EXPECT_TRUE(carriesMenus(windowTitle)) << access->describe();
        // Its line for a message to the page is named for what it takes.
        const auto inspector = access->waitForMatch(
            [&](const WebViewsElement& e) { return e.depth == 1 && e.name == windowTitle; });
        ASSERT_TRUE(inspector) << access->describe();
        EXPECT_TRUE(waitUnder(*inspector, "Protocol Message", "text")) << access->describe();
    }
};

}  // namespace

TEST_F(WindowedWebViewsFixture, AStandInSimulatorsSafariPageIsListedAndInspected) {
    const auto udid = simulators.create("Web Phone");
    simulators.boot(udid);
    startWith("Web Phone");
    inspectSafariPage("Web Phone");
}

TEST_F(WindowedWebViewsFixture, TheVirtualIPhonesSafariPageIsListedAndInspectedOverUsbmuxd) {
    VirtualIPhone::Options options;
    options.name = "Web iPhone";
    VirtualIPhone phone(options);
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    startWith("Web iPhone");
    inspectSafariPage("Web iPhone");
}
