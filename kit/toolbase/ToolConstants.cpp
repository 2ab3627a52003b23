/*
 * Keeps the fixed vocabularies of the tools: key codes, gestures, text sizes, settings pages, app
 * short names, image formats and a few word sets. Each table is a function-local static, built at
 * the first call and returned by reference from then on, so a table made from another one, as
 * pressKeyCodes is, can't find it unbuilt. The platform tables are made from constexpr rows at the
 * top. App names are normalised with appAliasKey before they are looked up. Only the set of
 * simulators being created can be changed by callers.
 */
#include "toolbase/ToolConstants.h"

#include <span>

#include "devices/DeviceSettings.h"
#include "foundation/Text.h"
#include "toolbase/SettingsSummary.h"

namespace tolvane::TolvaneTools {

namespace {

// Both platforms share a row, so a new page needs a value for each, and the two page tables always
// offer the same page names. The values leave out the prefix, which settingsTable adds.
struct SettingsPage {
    std::string_view page;
    std::string_view apple;    // after "prefs:root="
    std::string_view android;  // after "android.settings."
};

// The "about" row becomes "prefs:root=General&path=About" for Apple and
// "android.settings.DEVICE_INFO_SETTINGS" for Android. Rows may share an Android value: the
// privacy_ pages all lead to PRIVACY_SETTINGS, and pages with plain SETTINGS lead to the main
// Settings screen.
constexpr SettingsPage settingsPageRows[] = {
    {"wifi", "WIFI", "WIFI_SETTINGS"},
    {"bluetooth", "Bluetooth", "BLUETOOTH_SETTINGS"},
    {"cellular", "MOBILE_DATA_SETTINGS_ID", "DATA_ROAMING_SETTINGS"},
    {"personal_hotspot", "INTERNET_TETHERING", "TETHER_SETTINGS"},
    {"vpn", "VPN", "VPN_SETTINGS"},
    {"notifications", "NOTIFICATIONS_ID", "ALL_APPS_NOTIFICATION_SETTINGS"},
    {"sounds", "Sounds", "SOUND_SETTINGS"},
    {"focus", "DO_NOT_DISTURB", "ZEN_MODE_SETTINGS"},
    {"screen_time", "SCREEN_TIME", "SETTINGS"},
    {"general", "General", "SETTINGS"},
    {"about", "General&path=About", "DEVICE_INFO_SETTINGS"},
    {"software_update", "General&path=SOFTWARE_UPDATE_LINK", "SYSTEM_UPDATE_SETTINGS"},
    {"keyboard", "General&path=Keyboard", "INPUT_METHOD_SETTINGS"},
    {"language_region", "General&path=INTERNATIONAL", "LOCALE_SETTINGS"},
    {"date_time", "General&path=DATE_AND_TIME", "DATE_SETTINGS"},
    {"device_management", "General&path=ManagedConfigurationList", "SECURITY_SETTINGS"},
    {"display", "DISPLAY", "DISPLAY_SETTINGS"},
    {"accessibility", "ACCESSIBILITY", "ACCESSIBILITY_SETTINGS"},
    {"wallpaper", "Wallpaper", "DISPLAY_SETTINGS"},
    {"siri", "SIRI", "VOICE_INPUT_SETTINGS"},
    {"control_center", "ControlCenter", "SETTINGS"},
    {"camera", "CAMERA", "SETTINGS"},
    {"battery", "BATTERY_USAGE", "BATTERY_SAVER_SETTINGS"},
    {"safari", "SAFARI", "SETTINGS"},
    {"privacy", "Privacy", "PRIVACY_SETTINGS"},
    {"location", "Privacy&path=LOCATION", "LOCATION_SOURCE_SETTINGS"},
    {"privacy_photos", "Privacy&path=PHOTOS", "PRIVACY_SETTINGS"},
    {"privacy_camera", "Privacy&path=CAMERA", "PRIVACY_SETTINGS"},
    {"privacy_contacts", "Privacy&path=CONTACTS", "PRIVACY_SETTINGS"},
    {"privacy_calendars", "Privacy&path=CALENDARS", "PRIVACY_SETTINGS"},
    {"privacy_reminders", "Privacy&path=REMINDERS", "PRIVACY_SETTINGS"},
    {"privacy_tracking", "Privacy&path=USER_TRACKING", "PRIVACY_SETTINGS"},
    {"privacy_motion", "Privacy&path=MOTION", "PRIVACY_SETTINGS"},
};

// The name must be written as appAliasKey would return it: lower case, no accents, no spaces at
// the ends. Only the name asked for is normalised, so a row such as "Maps" would never be found.
struct Alias {
    std::string_view name;
    std::string_view identifier;
};

constexpr Alias appleAliasRows[] = {
    {"settings", "com.apple.Preferences"},
    {"safari", "com.apple.mobilesafari"},
    {"maps", "com.apple.Maps"},
    {"calendar", "com.apple.mobilecal"},
    {"photos", "com.apple.mobileslideshow"},
    {"camera", "com.apple.camera"},
    {"messages", "com.apple.MobileSMS"},
    {"mail", "com.apple.mobilemail"},
    {"notes", "com.apple.mobilenotes"},
    {"reminders", "com.apple.reminders"},
    {"clock", "com.apple.mobiletimer"},
    {"contacts", "com.apple.MobileAddressBook"},
    {"phone", "com.apple.mobilephone"},
    {"app store", "com.apple.AppStore"},
    {"files", "com.apple.DocumentsApp"},
    {"health", "com.apple.Health"},
    {"wallet", "com.apple.Passbook"},
    {"weather", "com.apple.weather"},
    {"music", "com.apple.Music"},
    {"facetime", "com.apple.facetime"},
    {"calculator", "com.apple.calculator"},
    {"shortcuts", "com.apple.shortcuts"},
    {"home", "com.apple.Home"},
    {"find my", "com.apple.findmy"},
    {"podcasts", "com.apple.podcasts"},
    {"books", "com.apple.iBooks"},
    {"tv", "com.apple.tv"},
    {"news", "com.apple.news"},
    {"stocks", "com.apple.stocks"},
    {"voice memos", "com.apple.VoiceMemos"},
    {"translate", "com.apple.Translate"},
    {"compass", "com.apple.compass"},
    {"measure", "com.apple.measure"},
    {"freeform", "com.apple.freeform"},
    {"passwords", "com.apple.Passwords"},
};

// Many short names are also in the Apple rows but lead elsewhere: "maps" is com.apple.Maps there
// and com.google.android.apps.maps here. The caller therefore has to choose the table by platform.
constexpr Alias androidAliasRows[] = {
    {"settings", "com.android.settings"},
    {"chrome", "com.android.chrome"},
    {"play store", "com.android.vending"},
    {"files", "com.google.android.documentsui"},
    {"camera", "com.android.camera2"},
    {"contacts", "com.android.contacts"},
    {"phone", "com.android.dialer"},
    {"messages", "com.google.android.apps.messaging"},
    {"clock", "com.google.android.deskclock"},
    {"calendar", "com.google.android.calendar"},
    {"maps", "com.google.android.apps.maps"},
    {"photos", "com.google.android.apps.photos"},
    {"gmail", "com.google.android.gm"},
    {"youtube", "com.google.android.youtube"},
    {"calculator", "com.google.android.calculator"},
};

// One column of the pages table, every value behind the platform's prefix.
NameMap settingsTable(std::string_view SettingsPage::*column, std::string_view prefix) {
    NameMap map;
    // The member pointer picks the column, so one function serves both platforms.
    for (const auto& row : settingsPageRows) map.emplace(row.page, row.*column);
    // The prefix goes in during a second pass, on the map's own strings, as the rows are constant
    // views.
    for (auto& [page, value] : map) value.insert(0, prefix);
    return map;
}

NameMap aliasMap(std::span<const Alias> rows) {
    NameMap map;
    for (const auto& row : rows) map.emplace(row.name, row.identifier);
    return map;
}

// The whole normalised name has to match: "app" doesn't find "app store".
std::optional<std::string> lookUp(const NameMap& map, std::string_view name) {
    auto it = map.find(appAliasKey(name));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// "delete" and "forward_delete" are separate keys with separate codes, 51 and 117.
const KeyCodes& namedKeyCodes() {
    static const KeyCodes table{
        {"return", 36},  {"delete", 51},     {"tab", 48},       {"escape", 53},         {"left", 123},
        {"right", 124},  {"down", 125},      {"up", 126},       {"space", 49},          {"forward_delete", 117},
        {"home", 115},   {"end", 119},       {"page_up", 116},  {"page_down", 121},
    };
    return table;
}

// The codes follow neither the alphabet nor the digits (5 is 23, 6 is 22), so they can't be
// computed from the character. The code of "a" is 0, so 0 must not be taken to mean "no such key".
const KeyCodes& characterKeyCodes() {
    static const KeyCodes table{
        {"a", 0},  {"b", 11}, {"c", 8},  {"d", 2},  {"e", 14}, {"f", 3},  {"g", 5},  {"h", 4},  {"i", 34},
        {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45}, {"o", 31}, {"p", 35}, {"q", 12}, {"r", 15},
        {"s", 1},  {"t", 17}, {"u", 32}, {"v", 9},  {"w", 13}, {"x", 7},  {"y", 16}, {"z", 6},  {"1", 18},
        {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25}, {"0", 29},
    };
    return table;
}

// The merge can't clash: the named keys are all longer than one character, and the others are
// exactly one.
const KeyCodes& pressKeyCodes() {
    static const KeyCodes table = [] {
        KeyCodes merged = namedKeyCodes();
        merged.insert(characterKeyCodes().begin(), characterKeyCodes().end());
        return merged;
    }();
    return table;
}

// Kept out of pressKeyCodes, so "shift" isn't found among the keys to press.
const KeyCodes& modifierKeyCodes() {
    static const KeyCodes table{{"command", 55}, {"shift", 56}, {"option", 58}, {"control", 59}};
    return table;
}

const std::vector<SystemGesture>& agentSystemGestures() {
    static const std::vector<SystemGesture> gestures = [] {
        std::vector<SystemGesture> out;
        // Leaves out one gesture instead of listing the allowed ones, so a gesture added to the
        // enum is offered to agents unless it is excluded here as well.
        for (auto gesture : allCases<SystemGesture>())
            if (gesture != SystemGesture::dock) out.push_back(gesture);
        return out;
    }();
    return gestures;
}

// Made with the same snakeCased that textSizeName compares with, so a name from this list can be
// turned back into its size. The order is that of DeviceSettings::textSizes.
const std::vector<std::string>& textSizeNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        out.reserve(DeviceSettings::textSizes.size());
        for (auto size : DeviceSettings::textSizes) out.push_back(snakeCased(size));
        return out;
    }();
    return names;
}

const NameMap& settingsPages() {
    static const NameMap table = settingsTable(&SettingsPage::apple, "prefs:root=");
    return table;
}

// "wifi" gives "android.settings.WIFI_SETTINGS" here and "prefs:root=WIFI" in settingsPages.
const NameMap& androidSettingsPages() {
    static const NameMap table = settingsTable(&SettingsPage::android, "android.settings.");
    return table;
}

const NameMap& appAliases() {
    static const NameMap table = aliasMap(appleAliasRows);
    return table;
}

const NameMap& androidAppAliases() {
    static const NameMap table = aliasMap(androidAliasRows);
    return table;
}

// " Máps " becomes "maps". Spaces inside the name stay, as "app store" and "find my" need them,
// and full-width letters are not folded to their normal forms.
std::string appAliasKey(std::string_view name) {
    return text::trimmed(text::folded(name, {.caseInsensitive = true, .diacriticInsensitive = true, .widthInsensitive = false}));
}

// None means only that the table has no such short name; whether the app is installed isn't looked
// at.
std::optional<std::string> appAlias(std::string_view name) { return lookUp(appAliases(), name); }
std::optional<std::string> androidAppAlias(std::string_view name) { return lookUp(androidAppAliases(), name); }

// "jpg" and "jpeg" are two spellings of one type, so going from the type back to a word has two
// answers. The std::less<> comparison lets a string_view be looked up without making a string.
const std::map<std::string, ScreenshotImageType, std::less<>>& imageFormats() {
    static const std::map<std::string, ScreenshotImageType, std::less<>> table{
        {"png", ScreenshotImageType::png},
        {"jpg", ScreenshotImageType::jpeg},
        {"jpeg", ScreenshotImageType::jpeg},
    };
    return table;
}

const NameSet& textInputTypes() {
    static const NameSet types{"TextField", "SecureTextField", "SearchField", "TextView"};
    return types;
}

// The round marks look alike in an editor, hence the escapes: bullet, black circle, bullet
// operator and middle dot, then the plain asterisk. The entries are texts, not single chars,
// because the first four take more than one byte in UTF-8.
const NameSet& maskCharacters() {
    static const NameSet characters{"\u2022", "\u25CF", "\u2219", "\u00B7", "*"};
    return characters;
}

const NameSet& digitCheckedScripts() {
    static const NameSet scripts{"Chinese", "Japanese", "Thai"};
    return scripts;
}

// Shared, changeable state, unlike the tables above: every caller gets the same set for the life
// of the process, wrapped in Protected. Nothing here adds or removes names; that is left to the
// callers.
Protected<std::set<std::string>>& simulatorsBeingCreated() {
    static Protected<std::set<std::string>> names;
    return names;
}

}  // namespace tolvane::TolvaneTools
