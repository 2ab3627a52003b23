// The home process's panels on a virtual phone, opened by the swipes a
// system gesture sends: what they show and read, what their controls do,
// and how each closes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "simdevice/HidKeys.h"
#include "simdevice/Scene.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

using namespace std::chrono_literals;

constexpr int topEdge = 1, bottomEdge = 3;
constexpr std::uint32_t homeButton = 0x40, keyS = 0x16, keyE = 0x08, keyZ = 0x1D, returnKey = 0x28;

struct PanelPhone : HostedDevice {
    PanelPhone() {
        // The device's own threads may still close an app as the phone goes
        // (its base, which holds them, goes after these members): the hook
        // holds what it writes to.
        device().setTerminateHook([told = terminated](const std::string& bundleID) {
            std::lock_guard guard(told->mutex);
            told->apps.push_back(bundleID);
        });
    }

    Size size() const { return interfacePoints(); }
    // The swipes the engine's system gestures send, in interface points.
    void controlCenter() { drag({size().width * 0.97, 0}, {size().width * 0.9, size().height * 0.5}, 8, topEdge); }
    void notificationCenter() { drag({size().width * 0.3, 0}, {size().width * 0.3, size().height * 0.6}, 8, topEdge); }
    void spotlight() { drag({size().width * 0.5, size().height * 0.3}, {size().width * 0.5, size().height * 0.55}); }
    // Up from the bottom edge, resting at the top of the swipe for `rest` first.
    void swipeUp(std::chrono::milliseconds rest) {
        const Point from{size().width * 0.5, size().height}, to{size().width * 0.5, size().height * 0.6};
        touch(0, from, bottomEdge);
        for (int i = 1; i <= 8; ++i) touch(1, {from.x, from.y + (to.y - from.y) * i / 8}, bottomEdge);
        clock().advance(rest);
        touch(1, to, bottomEdge);
        touch(2, to, bottomEdge);
    }
    void press(std::uint32_t usage) {
        device().button(0x0C, usage, true);
        device().button(0x0C, usage, false);
    }
    // The label of the panel showing, "" when none does.
    std::string panel() const {
        for (const auto& e : snapshot().elements)
            if (e.role == "AXGroup" && e.parent == 0 && e.frame.size == size()) return e.label;
        return "";
    }
    std::vector<std::string> labelsOf(const std::string& role) const {
        std::vector<std::string> labels;
        for (const auto& e : snapshot().elements)
            if (e.role == role && e.parent && *e.parent != 0) labels.push_back(e.label);
        return labels;
    }
    std::vector<std::string> terminatedApps() {
        std::lock_guard guard(terminated->mutex);
        return terminated->apps;
    }

    struct Terminated {
        std::mutex mutex;
        std::vector<std::string> apps;
    };
    const std::shared_ptr<Terminated> terminated = std::make_shared<Terminated>();
};

TEST(SystemPanels, TheTopEdgesOpenControlCenterAndNotificationCenterOverTheAppWhichComesBackAfter) {
    PanelPhone phone;
    ASSERT_TRUE(phone.device().launchApp(testAppBundleID, 4242));
    const auto appPicture = phone.picture().samples();
    struct Case {
        const char* panel;
        void (PanelPhone::*open)();
        bool closesOnHome;  // else by a swipe up
    };
    for (const auto& c : {Case{"Control Center", &PanelPhone::controlCenter, true},
                          Case{"Control Center", &PanelPhone::controlCenter, false},
                          Case{"Notification Center", &PanelPhone::notificationCenter, true},
                          Case{"Notification Center", &PanelPhone::notificationCenter, false}}) {
        SCOPED_TRACE(std::string(c.panel) + (c.closesOnHome ? ", Home" : ", swipe up"));
        (phone.*c.open)();
        EXPECT_EQ(phone.panel(), c.panel);
        // The home process's panel covers the app: nothing of it reads or shows.
        EXPECT_FALSE(phone.has("counter"));
        EXPECT_FALSE(phone.snapshot().bundleID.has_value());
        EXPECT_NE(phone.picture().samples(), appPicture);
        if (c.closesOnHome)
            phone.press(homeButton);
        else
            phone.swipeUp(0ms);
        EXPECT_EQ(phone.panel(), "");
        EXPECT_TRUE(phone.has("counter"));
        EXPECT_EQ(phone.device().frontApp(), testAppBundleID);
    }
    phone.notificationCenter();
    EXPECT_TRUE(phone.has("No Older Notifications"));
}

TEST(SystemPanels, ControlCenterTogglesAreTheSettingsSwitchesAndATapBesideThemCloses) {
    PanelPhone phone;
    phone.controlCenter();
    EXPECT_EQ(phone.labelsOf("AXButton"),
              (std::vector<std::string>{"Airplane Mode", "Wi-Fi", "Bluetooth", "Orientation Lock", "Focus"}));
    EXPECT_EQ(phone.element("Wi-Fi").value, "1");
    EXPECT_EQ(phone.element("Airplane Mode").value, "0");
    const auto wifiPixels = phone.pixelsOf(phone.element("Wi-Fi").frame);
    phone.tap("Wi-Fi");
    phone.tap("Airplane Mode");
    EXPECT_EQ(phone.element("Wi-Fi").value, "0");
    EXPECT_EQ(phone.element("Airplane Mode").value, "1");
    EXPECT_NE(phone.pixelsOf(phone.element("Wi-Fi").frame), wifiPixels);

    // Beside the toggles: the panel closes onto the Home Screen it covered.
    phone.tap(Point{phone.size().width / 2, phone.size().height - 120});
    EXPECT_EQ(phone.panel(), "");
    EXPECT_TRUE(phone.has("Settings"));
    // Settings shows the Wi-Fi switch Control Center turned off, and its own
    // switch turns Control Center's.
    ASSERT_TRUE(phone.device().openURL(settingsAppBundleID, "prefs:root=WIFI"));
    EXPECT_EQ(phone.element("wifiSwitch").value, "0");
    phone.tap("wifiSwitch");
    phone.controlCenter();
    EXPECT_EQ(phone.element("Wi-Fi").value, "1");
    EXPECT_EQ(phone.element("Airplane Mode").value, "1");
}

TEST(SystemPanels, TheAppSwitcherBringsAnAppBackClosesOneSwipedUpAndLeavesForHome) {
    PanelPhone phone;
    // A quick swipe up goes home; only one that rests opens the switcher.
    ASSERT_TRUE(phone.device().launchApp(testAppBundleID, 4242));
    phone.swipeUp(0ms);
    EXPECT_FALSE(phone.device().frontApp().has_value());
    EXPECT_EQ(phone.panel(), "");
    phone.swipeUp(500ms);
    EXPECT_EQ(phone.panel(), "App Switcher");
    EXPECT_EQ(phone.labelsOf("AXButton"), (std::vector<std::string>{"Tolvane Test"}));

    ASSERT_TRUE(phone.device().launchApp(settingsAppBundleID, 4343));
    phone.press(homeButton);
    phone.swipeUp(500ms);
    // The latest first.
    EXPECT_EQ(phone.labelsOf("AXButton"), (std::vector<std::string>{"Settings", "Tolvane Test"}));
    phone.tap("Tolvane Test");
    EXPECT_EQ(phone.panel(), "");
    EXPECT_EQ(phone.device().frontApp(), testAppBundleID);
    EXPECT_TRUE(phone.has("counter"));

    phone.swipeUp(500ms);
    EXPECT_EQ(phone.labelsOf("AXButton"), (std::vector<std::string>{"Tolvane Test", "Settings"}));
    const auto settings = phone.element("Settings").frame;
    phone.drag(settings.center(), {settings.midX(), settings.minY() - 200});
    EXPECT_EQ(phone.labelsOf("AXButton"), (std::vector<std::string>{"Tolvane Test"}));
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] { return phone.terminatedApps() == std::vector<std::string>{settingsAppBundleID}; }));
    // Closing the app in front leaves nothing in front; a tap beside the cards goes home.
    const auto test = phone.element("Tolvane Test").frame;
    phone.drag(test.center(), {test.midX(), test.minY() - 200});
    EXPECT_TRUE(phone.has("No Recent Apps"));
    phone.tap(Point{phone.size().width / 2, phone.size().height - 60});
    EXPECT_EQ(phone.panel(), "");
    EXPECT_FALSE(phone.device().frontApp().has_value());
    EXPECT_TRUE(phone.has("Settings"));
}

TEST(SystemPanels, SpotlightOpensFromTheHomeScreenFindsAppsByNameAndReturnOpensTheFirst) {
    PanelPhone phone;
    phone.spotlight();
    EXPECT_EQ(phone.panel(), "Spotlight");
    const auto field = phone.element("Search");
    EXPECT_TRUE(field.focused);
    EXPECT_TRUE(phone.has("shift"));  // the keyboard is up
    EXPECT_TRUE(phone.has("Siri Suggestions"));

    phone.key(keyS);
    phone.key(keyE);
    EXPECT_EQ(phone.element("Search").value, "se");
    EXPECT_TRUE(phone.has("Settings"));
    EXPECT_FALSE(phone.has("Safari"));
    EXPECT_TRUE(phone.has("Top Hits"));
    phone.key(keyZ);
    EXPECT_TRUE(phone.has("No Results"));
    phone.key(0x2A);  // backspace
    phone.key(returnKey);
    // The launch runs on the device's own thread, as a tapped icon's does.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return phone.device().frontApp() == settingsAppBundleID; }));
    EXPECT_EQ(phone.panel(), "");

    // Cancel goes back to the Home Screen; inside an app the swipe doesn't open it.
    phone.press(homeButton);
    phone.spotlight();
    phone.tap("Cancel");
    EXPECT_EQ(phone.panel(), "");
    EXPECT_TRUE(phone.has("Settings"));
    ASSERT_TRUE(phone.device().launchApp(testAppBundleID, 4242));
    phone.spotlight();
    EXPECT_EQ(phone.panel(), "");
    EXPECT_TRUE(phone.has("counter"));
}

}  // namespace
}  // namespace tolvane::simdevice
