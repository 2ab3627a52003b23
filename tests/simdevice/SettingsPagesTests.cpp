// The virtual phone's Settings app: its URLs open the radios' pages, their
// switches toggle and keep their state while Settings runs, and Bluetooth
// asks before it goes off.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "HostedDevice.h"
#include "screens/Screens.h"
#include "simdevice/VirtualDevice.h"

namespace tolvane::simdevice {
namespace {

TEST(SettingsPages, URLsOpenTheRadiosPagesAndTheirSwitchesToggle) {
    HostedDevice phone;
    ASSERT_TRUE(phone.device().openURL(settingsAppBundleID, "prefs:root=WIFI"));
    EXPECT_EQ(phone.device().frontApp(), std::optional<std::string>(settingsAppBundleID));
    auto wifi = phone.element("wifiSwitch");
    EXPECT_EQ(wifi.label, "Wi-Fi");
    EXPECT_EQ(wifi.subrole, "AXSwitch");
    EXPECT_EQ(wifi.value, "1");
    phone.tap(wifi.frame.center());
    // Asked for anew, because wifi is a copy taken before the tap and still holds "1".
    EXPECT_EQ(phone.element("wifiSwitch").value, "0");

    // Another page, and back to the first: it kept its state.
    ASSERT_TRUE(phone.device().openURL(settingsAppBundleID, "prefs:root=Bluetooth"));
    // Opening a URL replaces the page shown, so the other page's switch can't be found although
    // its state lives on.
    EXPECT_FALSE(phone.has("wifiSwitch"));
    EXPECT_EQ(phone.element("bluetoothSwitch").value, "1");
    ASSERT_TRUE(phone.device().openURL(settingsAppBundleID, "prefs:root=WIFI"));
    EXPECT_EQ(phone.element("wifiSwitch").value, "0");
    // Its back button leads to the root page, which leads to the pages.
    phone.tap("BackButton");
    EXPECT_FALSE(phone.has("wifiSwitch"));
    // This row is on the root page, so the tap depends on the back button having led there.
    phone.tap("Bluetooth");
    EXPECT_TRUE(phone.has("bluetoothSwitch"));
}

// Goes through both answers in turn: Cancel must leave the switch on and able to ask again, and
// Turn Off must change it.
TEST(SettingsPages, BluetoothAsksBeforeGoingOffAndOnlyTurnOffTurnsItOff) {
    HostedDevice phone;
    ASSERT_TRUE(phone.device().openURL(settingsAppBundleID, "prefs:root=Bluetooth"));
    phone.tap("bluetoothSwitch");
    EXPECT_TRUE(phone.has("Turn Off Bluetooth?"));
    EXPECT_EQ(phone.element("bluetoothSwitch").value, "1") << "still on while it asks";
    phone.tap("Cancel");
    EXPECT_FALSE(phone.has("Turn Off Bluetooth?"));
    EXPECT_EQ(phone.element("bluetoothSwitch").value, "1");

    // The same tap as before: a cancelled question must come up again, or there is no "Turn Off"
    // to tap.
    phone.tap("bluetoothSwitch");
    phone.tap("Turn Off");
    EXPECT_FALSE(phone.has("Turn Off Bluetooth?"));
    EXPECT_EQ(phone.element("bluetoothSwitch").value, "0");
    // Turning it on asks nothing.
    phone.tap("bluetoothSwitch");
    EXPECT_FALSE(phone.has("Turn Off Bluetooth?"));
    EXPECT_EQ(phone.element("bluetoothSwitch").value, "1");
}

TEST(SettingsPages, ScreensWithAnUnknownURLScreenOrConfirmButtonAreRefused) {
    // %URLS% stands before another member, so its text must end with a comma; %ASK% follows one,
    // so its text must begin with a comma. With both empty the JSON is still valid.
    const std::string base =
        R"({"version": 1, "displays": [{"id": 1, "pixels": [300, 600], "scale": 1}], "apps": {"a": {"name": "A",
        "start": "main", "state": {"on": true}, %URLS% "screens": {"main": {"elements": [{"id": "s", "role": "switch",
        "frame": [0, 0, 10, 10], "action": {"type": "toggle", "state": "on" %ASK%}}]}}}}})";
    auto screens = [&](const std::string& urls, const std::string& ask) {
        auto text = base;
        // The 6 and 5 are the lengths of the placeholders. %ASK% is looked up after the first
        // replacement, which moves it.
        text.replace(text.find("%URLS%"), 6, urls);
        text.replace(text.find("%ASK%"), 5, ask);
        return text;
    };
    // With both parts correct the file parses, so the refusals below come from the one part each
    // of them changes.
    EXPECT_NO_THROW(parseScreens(screens(R"("urls": {"x:y": "main"},)",
                                         R"(, "offAlert": {"title": "Off?", "buttons": ["No", "Yes"], "confirm": "Yes"})")));
    // A URL must lead to a screen the app has; in the check after it, "Yes" is not among the
    // buttons.
    EXPECT_THROW(parseScreens(screens(R"("urls": {"x:y": "elsewhere"},)", "")), ScreensError);
    EXPECT_THROW(parseScreens(screens("", R"(, "offAlert": {"title": "Off?", "buttons": ["No"], "confirm": "Yes"})")),
                 ScreensError);
}

}  // namespace
}  // namespace tolvane::simdevice
