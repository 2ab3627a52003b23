// The Settings app of phones, iPads and headsets: the pages of the radios
// an agent switches the way a person would, by the switch on each page;
// General with About, Privacy & Security with Location Services, the Apps
// list with the test app's own page, and a page with its first setting for
// every other link to a Settings page.
#include "Screens.h"

#include <nlohmann/json.hpp>

namespace tolvane::screens {

// Builds the app in three steps: the pages written out by hand, the app object that ties them
// together by name, then the table's pages added to that object. Only the frames depend on
// `width`, which must be more than 40 for the elements to have any width at all.
std::string settingsAppJson(double width) {
    using ojson = nlohmann::ordered_json;
    // Leaves 20 points free on both sides, so a 390-point screen gets elements 350 wide starting
    // at x 20.
    auto frame = [&](double y, double h) { return ojson::array({20, y, width - 40, h}); };
    // A row that opens another page, the nth from the top.
    auto row = [&](const char* id, const char* label, int n, const char* screen) {
        // Each place is 54 points below the last, a 44-point row and a 10-point gap: n = 0 starts
        // at 120, n = 2 at 228 and ends at 272. Two elements of a page with the same n would
        // overlap.
        return ojson{{"id", id}, {"role", "button"}, {"label", label}, {"frame", frame(120 + 54 * n, 44)},
                     {"action", {{"type", "navigate"}, {"screen", screen}}}};
    };
    // A setting that only shows its value: it has no action, so a tap on it changes nothing. It
    // shares row's grid, so rows and lines can be mixed on a page as long as each has its own n.
    auto line = [&](const char* id, const char* label, int n, const char* value) {
        return ojson{{"id", id}, {"role", "staticText"}, {"label", label}, {"value", value}, {"frame", frame(120 + 54 * n, 44)}};
    };
    // The start page, and so the one page with no "back". Its rows reach only the pages written
    // out below; the table's pages have no row and are opened by their URLs.
    ojson root = {
        {"title", "Settings"},
        {"elements", ojson::array({
            row("wifiRow", "Wi-Fi", 0, "wifi"),
            row("bluetoothRow", "Bluetooth", 1, "bluetooth"),
            row("generalRow", "General", 2, "general"),
            row("privacyRow", "Privacy & Security", 3, "privacy"),
            row("appsRow", "Apps", 4, "apps"),
        })},
    };
    // The name "wifi" in the value's template, in the toggle and in the app's "state" must stay
    // the same, or the switch would show something other than what it changes. The network's line
    // uses no state, so it reads the same with Wi-Fi off. Its y of 174 is the grid's n = 1.
    ojson wifi = {
        {"title", "Wi-Fi"},
        {"back", "root"},
        {"elements", ojson::array({
            {{"id", "wifiSwitch"}, {"role", "switch"}, {"label", "Wi-Fi"}, {"value", "{wifi}"},
             {"frame", frame(120, 44)}, {"action", {{"type", "toggle"}, {"state", "wifi"}}}},
            {{"id", "network"}, {"role", "staticText"}, {"label", "Tolvane Lab"}, {"frame", frame(174, 44)}},
        })},
    };
    // Unlike Wi-Fi, this toggle carries an alert for going off. "confirm" has to repeat one of the
    // button texts exactly, since it picks out the button that turns the switch off; "Cancel"
    // leaves it on.
    ojson bluetooth = {
        {"title", "Bluetooth"},
        {"back", "root"},
        {"elements", ojson::array({
            {{"id", "bluetoothSwitch"}, {"role", "switch"}, {"label", "Bluetooth"}, {"value", "{bluetooth}"},
             {"frame", frame(120, 44)},
             {"action",
              {{"type", "toggle"},
               {"state", "bluetooth"},
               {"offAlert",
                {{"title", "Turn Off Bluetooth?"},
                 {"buttons", ojson::array({"Cancel", "Turn Off"})},
                 {"confirm", "Turn Off"}}}}}},
        })},
    };
    ojson general = {
        {"title", "General"},
        {"back", "root"},
        {"elements", ojson::array({row("aboutRow", "About", 0, "about")})},
    };
    // Fixed texts, the same at every width. The version also stands in the table's Software Update
    // page as "iOS 27.0", so the two change together.
    ojson about = {
        {"title", "About"},
        {"back", "general"},
        {"elements", ojson::array({line("modelName", "Model Name", 0, "Virtual iPhone"),
                                   line("softwareVersion", "iOS Version", 1, "27.0")})},
    };
    ojson privacy = {
        {"title", "Privacy & Security"},
        {"back", "root"},
        {"elements", ojson::array({row("locationRow", "Location Services", 0, "location")})},
    };
    ojson location = {
        {"title", "Location Services"},
        {"back", "privacy"},
        {"elements", ojson::array({line("locationApp", "Tolvane Test", 0, "While Using")})},
    };
    ojson apps = {
        {"title", "Apps"},
        {"back", "root"},
        {"elements", ojson::array({row("testAppRow", "Tolvane Test", 0, "testApp")})},
    };
    // No URL leads here: the way in is the Apps page's row, and going back passes through "apps"
    // to "root".
    ojson testApp = {
        {"title", "Tolvane Test"},
        {"back", "apps"},
        {"elements", ojson::array({line("testAppLocation", "Location", 0, "While Using"),
                                   line("testAppNotifications", "Notifications", 1, "Off")})},
    };
    // The keys under "screens" are the names that "start", "back", "urls" and the rows' actions
    // refer to, so renaming a page means changing all of them. The pages are copied in here; a
    // later change to a local such as `wifi` would not reach the app.
    ojson app = {
        {"name", "Settings"},
        {"start", "root"},
        {"state", {{"wifi", true}, {"bluetooth", true}}},
        {"urls",
         {{"prefs:root=WIFI", "wifi"},
          {"prefs:root=Bluetooth", "bluetooth"},
          {"prefs:root=General", "general"},
          {"prefs:root=General&path=About", "about"},
          {"prefs:root=Privacy", "privacy"},
          {"prefs:root=Privacy&path=LOCATION", "location"},
          {"settings-navigation://com.apple.Settings.Apps", "apps"}}},
        {"screens",
         {{"root", root},
          {"wifi", wifi},
          {"bluetooth", bluetooth},
          {"general", general},
          {"about", about},
          {"privacy", privacy},
          {"location", location},
          {"apps", apps},
          {"testApp", testApp}}},
    };
    // The other pages a link opens, each with the first setting a person
    // finds there; General's and Privacy's go back to those pages.
    struct Page {
        // A page below another carries its path too: "General&path=Keyboard" becomes
        // "prefs:root=General&path=Keyboard".
        const char* link;  // after "prefs:root="
        // Serves as the page's key and as the id of its one element. It must differ from every
        // other page's name, those written out above included, because a repeated key replaces the
        // earlier page.
        const char* screen;
        const char* title;
        const char* back;
        const char* setting;
        const char* value;
    };
    static constexpr Page pages[] = {
        {"MOBILE_DATA_SETTINGS_ID", "cellular", "Cellular", "root", "Cellular Data", "On"},
        {"INTERNET_TETHERING", "hotspot", "Personal Hotspot", "root", "Allow Others to Join", "Off"},
        {"VPN", "vpn", "VPN", "root", "VPN Status", "Not Connected"},
        {"NOTIFICATIONS_ID", "notifications", "Notifications", "root", "Show Previews", "When Unlocked"},
        {"Sounds", "sounds", "Sounds & Haptics", "root", "Ringtone", "Reflection"},
        {"DO_NOT_DISTURB", "focus", "Focus", "root", "Do Not Disturb", "Off"},
        {"SCREEN_TIME", "screenTime", "Screen Time", "root", "App & Website Activity", "Off"},
        {"General&path=SOFTWARE_UPDATE_LINK", "softwareUpdate", "Software Update", "general", "iOS 27.0",
         "iOS is up to date"},
        {"General&path=Keyboard", "keyboard", "Keyboards", "general", "Keyboards", "1"},
        {"General&path=INTERNATIONAL", "languageRegion", "Language & Region", "general", "Region", "United States"},
        {"General&path=DATE_AND_TIME", "dateTime", "Date & Time", "general", "Set Automatically", "On"},
        {"General&path=ManagedConfigurationList", "deviceManagement", "VPN & Device Management", "general", "VPN",
         "Not Connected"},
        {"DISPLAY", "display", "Display & Brightness", "root", "Appearance", "Light"},
        {"ACCESSIBILITY", "accessibility", "Accessibility", "root", "VoiceOver", "Off"},
        {"Wallpaper", "wallpaper", "Wallpaper", "root", "Current", "Tolvane"},
        {"SIRI", "siri", "Siri", "root", "Talk to Siri", "Off"},
        {"ControlCenter", "controlCenter", "Control Center", "root", "Access Within Apps", "On"},
        {"CAMERA", "camera", "Camera", "root", "Formats", "High Efficiency"},
        {"BATTERY_USAGE", "battery", "Battery", "root", "Battery Percentage", "On"},
        {"SAFARI", "safari", "Safari", "root", "Search Engine", "Google"},
        {"Privacy&path=PHOTOS", "privacyPhotos", "Photos", "privacy", "Tolvane Test", "None"},
        {"Privacy&path=CAMERA", "privacyCamera", "Camera", "privacy", "Tolvane Test", "Off"},
        {"Privacy&path=CONTACTS", "privacyContacts", "Contacts", "privacy", "Tolvane Test", "None"},
        {"Privacy&path=CALENDARS", "privacyCalendars", "Calendars", "privacy", "Tolvane Test", "None"},
        {"Privacy&path=REMINDERS", "privacyReminders", "Reminders", "privacy", "Tolvane Test", "None"},
        {"Privacy&path=USER_TRACKING", "privacyTracking", "Tracking", "privacy", "Allow Apps to Request to Track",
         "Off"},
        {"Privacy&path=MOTION", "privacyMotion", "Motion & Fitness", "privacy", "Fitness Tracking", "On"},
    };
    // Runs after `app` is complete, because it adds to the "urls" and "screens" objects already in
    // it.
    for (const auto& page : pages) {
        app["urls"][std::string("prefs:root=") + page.link] = page.screen;
        // For "cellular" this gives a page titled "Cellular" with one line at y 120, whose id is
        // "cellular", label "Cellular Data" and value "On".
        app["screens"][page.screen] = {
            {"title", page.title},
            {"back", page.back},
            {"elements", ojson::array({line(page.screen, page.setting, 0, page.value)})},
        };
    }
    // Compact text with the keys in the order they were added. dump() throws on a string that
    // isn't valid UTF-8, so any text added above has to be UTF-8.
    return app.dump();
}

}  // namespace tolvane::screens
