// What the open and location tools show on the virtual phone: Settings'
// own links open General's About page and the Apps list, whose row leads to
// the test app's page; Maps shows the location the simulator simulates,
// also when it starts after the location was set, and its own text again
// once nothing is simulated; Safari shows its page under the address it
// opened. A link that leaves the app as it was sends no
// frame, as a real screen that didn't change sends none.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "HostedDevice.h"
#include "screens/Screens.h"
#include "simdevice/VirtualDevice.h"

namespace tolvane::simdevice {
namespace {

TEST(MapsAndSettingsLinks, SettingsLinksOpenAboutAndTheAppsList) {
    HostedDevice phone;
    ASSERT_TRUE(phone.device().openURL(settingsAppBundleID, "prefs:root=General&path=About"));
    EXPECT_EQ(phone.element("modelName").value, "Virtual iPhone");
    ASSERT_TRUE(phone.device().openURL(settingsAppBundleID, "settings-navigation://com.apple.Settings.Apps"));
    EXPECT_FALSE(phone.has("modelName"));
    phone.tap("Tolvane Test");
    EXPECT_EQ(phone.element("testAppLocation").value, "While Using");
    // A link Settings doesn't have leaves the page as it is.
    ASSERT_TRUE(phone.device().openURL(settingsAppBundleID, "prefs:root=Privacy&path=HEALTH"));
    EXPECT_TRUE(phone.has("testAppLocation"));
}

TEST(MapsAndSettingsLinks, MapsShowsTheSimulatedLocationUntilItIsCleared) {
    HostedDevice phone;
    // Set before Maps runs: it starts with it.
    phone.device().setSimulatedLocation("48.0, 2.3522");
    ASSERT_TRUE(phone.device().openURL(mapsAppBundleID, "maps://?q=coffee"));
    EXPECT_EQ(phone.element("currentLocation").value, "48.0, 2.3522");
    EXPECT_EQ(phone.element("search").value, "maps://?q=coffee");
    // While it runs, in place.
    phone.device().setSimulatedLocation("City Run");
    EXPECT_EQ(phone.element("currentLocation").value, "City Run");
    phone.device().setSimulatedLocation(std::nullopt);
    EXPECT_EQ(phone.element("currentLocation").value, "Not simulated");
    // Apps without a location text are untouched.
    phone.device().setSimulatedLocation("1.0, 2.0");
    ASSERT_TRUE(phone.device().launchApp(testAppBundleID));
    EXPECT_EQ(phone.element("counter").value, "0");
}

// A web address opens Safari on its page, under the address it was given,
// rather than an empty window.
TEST(MapsAndSettingsLinks, SafariShowsItsPageUnderTheAddressItOpened) {
    HostedDevice phone;
    ASSERT_TRUE(phone.device().openURL(safariAppBundleID, "https://example.com/shop?item=7"));
    EXPECT_EQ(phone.element("address").value, "https://example.com/shop?item=7");
    EXPECT_TRUE(phone.has("Choose a size"));
    EXPECT_TRUE(phone.has("Add to bag"));
    ASSERT_TRUE(phone.device().openURL(safariAppBundleID, "http://other.example/"));
    EXPECT_EQ(phone.element("address").value, "http://other.example/");
}

TEST(MapsAndSettingsLinks, ALinkThatChangesNothingDrawsNoFrame) {
    HostedDevice phone;
    // The framebuffer's sequence moves with every picture published.
    auto published = [&] { return phone.picture().sequence; };
    ASSERT_TRUE(phone.device().openURL(mapsAppBundleID, "maps://?q=tea"));
    const auto shown = published();
    ASSERT_TRUE(phone.device().openURL(mapsAppBundleID, "maps://?q=tea"));
    ASSERT_TRUE(phone.device().launchApp(mapsAppBundleID));
    EXPECT_EQ(published(), shown);
    ASSERT_TRUE(phone.device().openURL(mapsAppBundleID, "maps://?q=cake"));
    EXPECT_NE(published(), shown);
    EXPECT_EQ(phone.element("search").value, "maps://?q=cake");
}

}  // namespace
}  // namespace tolvane::simdevice
