/*
 * Holds the fixed tables behind the tools to their contents: key codes, gestures, text sizes,
 * settings pages, app aliases, image formats and a few sets of names. Sizes are checked as well as
 * sample rows, so a row added to one of the counted tables needs its count changed here too. The
 * last test is different: it has eight threads compete for one name in the process-wide set of
 * simulators being created, and takes the name out again at the end because that set outlives the
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "toolbase/ToolConstants.h"
#include "Deadlines.h"

using namespace tolvane;
namespace tt = tolvane::TolvaneTools;

namespace {

// Returns the names in the order the map itself yields them. The lists they are compared with
// below are alphabetical, so those checks also hold the tables to iterating by name.
template <class Map>
std::vector<std::string> namesOf(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [name, value] : map) out.push_back(name);
    return out;
}

}  // namespace

TEST(ToolConstants, KeyCodeTablesHaveTheirRowsAndCodes) {
    EXPECT_EQ(tt::namedKeyCodes().size(), 14u);
    EXPECT_EQ(tt::characterKeyCodes().size(), 36u);
    // 14 and 36 make 50. Together with the loop further down, which finds each name of both tables
    // in this one, the count shows that the two tables share no name and that nothing else was
    // added.
    EXPECT_EQ(tt::pressKeyCodes().size(), 50u);
    EXPECT_EQ(tt::modifierKeyCodes().size(), 4u);

    struct Row {
        const char* name;
        std::uint16_t code;
    };
    // The codes don't follow the alphabet or the digits: "a" is 0 but "b" is 11, and "5" is 23
    // while "6" is 22. They can't be computed from a character, so each needs its row. As 0 is a
    // real code, a look-up has to test for a missing entry and not for zero.
    for (auto [name, code] : {Row{"return", 36}, Row{"delete", 51}, Row{"forward_delete", 117}, Row{"escape", 53},
                              Row{"up", 126}, Row{"page_down", 121}, Row{"end", 119}, Row{"a", 0}, Row{"b", 11},
                              Row{"i", 34}, Row{"z", 6}, Row{"0", 29}, Row{"5", 23}, Row{"6", 22}, Row{"9", 25}}) {
        auto it = tt::pressKeyCodes().find(std::string_view(name));
        // Stops the test when a name is missing, since the next line would otherwise read through
        // the end iterator.
        ASSERT_NE(it, tt::pressKeyCodes().end()) << name;
        EXPECT_EQ(it->second, code) << name;
    }
    // press_key's names are exactly the two tables together, codes unchanged.
    for (const auto* part : {&tt::namedKeyCodes(), &tt::characterKeyCodes()})
        for (const auto& [name, code] : *part) EXPECT_EQ(tt::pressKeyCodes().at(name), code) << name;

    EXPECT_EQ(namesOf(tt::modifierKeyCodes()), (std::vector<std::string>{"command", "control", "option", "shift"}));
    EXPECT_EQ(tt::modifierKeyCodes().at("command"), 55);
    EXPECT_EQ(tt::modifierKeyCodes().at("shift"), 56);
    EXPECT_EQ(tt::modifierKeyCodes().at("option"), 58);
    EXPECT_EQ(tt::modifierKeyCodes().at("control"), 59);
}

TEST(ToolConstants, AgentsAreOfferedEveryGestureButTheDock) {
    std::vector<std::string_view> names;
    // The gestures are compared by the names agents write, and in order, so moving one in the
    // table fails here as well.
    for (auto gesture : tt::agentSystemGestures()) names.push_back(rawValue(gesture));
    EXPECT_EQ(names, (std::vector<std::string_view>{"go_home", "app_switcher", "control_center", "notification_center",
                                                    "spotlight"}));
}

TEST(ToolConstants, TextSizesAreSnakeCasedInOrder) {
    const auto& names = tt::textSizeNames();
    // An assertion rather than an expectation, because the lines below index into the list up to
    // position 7.
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "extra_small");
    EXPECT_EQ(names[1], "small");
    // The plain sizes end at index 6 and the accessibility sizes start at 7, which leaves five of
    // those among the twelve.
    EXPECT_EQ(names[6], "extra_extra_extra_large");
    EXPECT_EQ(names[7], "accessibility_medium");
    EXPECT_EQ(names.back(), "accessibility_extra_extra_extra_large");
}

TEST(ToolConstants, SettingsPagesGiveAddressesOnBothPlatforms) {
    const auto& apple = tt::settingsPages();
    const auto& android = tt::androidSettingsPages();
    EXPECT_EQ(apple.size(), 33u);
    // Both platforms must offer the same page names, so a page an agent asks for has an entry
    // whichever kind of device it is using. Adding a page therefore means adding it to both
    // tables.
    EXPECT_EQ(namesOf(apple), namesOf(android));

    struct Row {
        const char* page;
        const char* apple;
        const char* android;
    };
    // A sample of the 33 pages. Several Android entries are broader than the page asked for:
    // "wallpaper" opens the display settings and "device_management" the security settings.
    const Row rows[] = {
        {"wifi", "prefs:root=WIFI", "android.settings.WIFI_SETTINGS"},
        {"cellular", "prefs:root=MOBILE_DATA_SETTINGS_ID", "android.settings.DATA_ROAMING_SETTINGS"},
        {"notifications", "prefs:root=NOTIFICATIONS_ID", "android.settings.ALL_APPS_NOTIFICATION_SETTINGS"},
        {"about", "prefs:root=General&path=About", "android.settings.DEVICE_INFO_SETTINGS"},
        {"device_management", "prefs:root=General&path=ManagedConfigurationList", "android.settings.SECURITY_SETTINGS"},
        {"wallpaper", "prefs:root=Wallpaper", "android.settings.DISPLAY_SETTINGS"},
        {"privacy_motion", "prefs:root=Privacy&path=MOTION", "android.settings.PRIVACY_SETTINGS"},
        // Pages with no Android counterpart open the settings app itself.
        {"screen_time", "prefs:root=SCREEN_TIME", "android.settings.SETTINGS"},
        {"general", "prefs:root=General", "android.settings.SETTINGS"},
        {"control_center", "prefs:root=ControlCenter", "android.settings.SETTINGS"},
        {"camera", "prefs:root=CAMERA", "android.settings.SETTINGS"},
        {"safari", "prefs:root=SAFARI", "android.settings.SETTINGS"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(apple.at(row.page), row.apple) << row.page;
        EXPECT_EQ(android.at(row.page), row.android) << row.page;
    }
    // The prefixes are checked over both whole tables, which also covers the pages that aren't in
    // the sample.
    for (const auto& [page, address] : apple) EXPECT_TRUE(address.starts_with("prefs:root=")) << page;
    for (const auto& [page, action] : android) EXPECT_TRUE(action.starts_with("android.settings.")) << page;
    // These five are the last five rows above, so a further page that fell back to the plain
    // settings screen would be noticed.
    EXPECT_EQ(std::count_if(android.begin(), android.end(),
                            [](const auto& entry) { return entry.second == "android.settings.SETTINGS"; }),
              5);
}

TEST(ToolConstants, AppAliasesAreFoundByTheirFoldedTrimmedName) {
    EXPECT_EQ(tt::appAliases().size(), 35u);
    EXPECT_EQ(tt::androidAppAliases().size(), 15u);
    // Every stored name is its own key, so each one can be reached.
    for (const auto* table : {&tt::appAliases(), &tt::androidAppAliases()})
        for (const auto& [name, identifier] : *table) EXPECT_EQ(tt::appAliasKey(name), name);

    struct Case {
        const char* asked;
        std::optional<std::string> apple;
        std::optional<std::string> android;
    };
    // Case, accents and outer white space are ignored, but spaces inside a name count: "Voice
    // Memos" is found and "voicememos" isn't. An app identifier is no alias and finds nothing.
    // Each platform has its own table, so "Play Store" has an answer on Android alone.
    const Case cases[] = {
        {"Voice Memos", "com.apple.VoiceMemos", std::nullopt},
        {"  App Store\n", "com.apple.AppStore", std::nullopt},
        {"FaceTime", "com.apple.facetime", std::nullopt},
        {"Fínd My", "com.apple.findmy", std::nullopt},
        {"SETTINGS", "com.apple.Preferences", "com.android.settings"},
        {"\tCamera ", "com.apple.camera", "com.android.camera2"},
        {"Passwords", "com.apple.Passwords", std::nullopt},
        {"Play Store", std::nullopt, "com.android.vending"},
        {"YouTube", std::nullopt, "com.google.android.youtube"},
        {"Calculator", "com.apple.calculator", "com.google.android.calculator"},
        {"voicememos", std::nullopt, std::nullopt},
        {"com.apple.Maps", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tt::appAlias(c.asked), c.apple) << c.asked;
        EXPECT_EQ(tt::androidAppAlias(c.asked), c.android) << c.asked;
    }
}

TEST(ToolConstants, SmallTablesHoldTheirValues) {
    const auto& formats = tt::imageFormats();
    // "jpg" and "jpeg" are two spellings for one image type, so three names lead to two types.
    EXPECT_EQ(namesOf(formats), (std::vector<std::string>{"jpeg", "jpg", "png"}));
    EXPECT_EQ(rawValue(formats.at("png")), "public.png");
    EXPECT_EQ(rawValue(formats.at("jpg")), "public.jpeg");
    EXPECT_EQ(formats.at("jpeg"), ScreenshotImageType::jpeg);

    EXPECT_EQ(tt::textInputTypes(), (tt::NameSet{"SearchField", "SecureTextField", "TextField", "TextView"}));
    EXPECT_EQ(tt::maskCharacters(), (tt::NameSet{"\u2022", "\u25CF", "\u2219", "\u00B7", "*"}));
    EXPECT_EQ(tt::digitCheckedScripts(), (tt::NameSet{"Chinese", "Japanese", "Thai"}));
}

TEST(ToolConstants, OnlyOneOfSeveralRacingCreationsOfANameIsLetIn) {
    // The address of the variable goes into the name to keep it apart from names that other tests
    // might put into the same set.
    const std::string name = "Racing iPhone " + std::to_string(reinterpret_cast<std::uintptr_t>(&name));
    std::atomic<int> admitted{0};
    std::vector<tolvane::testing::EndingThread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Looking for the name and adding it happen inside a single write. insert reports true
            // just to the thread that really added the name; a read followed by a separate write
            // could let two threads both find it free.
            if (tt::simulatorsBeingCreated().write([&](auto& names) { return names.insert(name).second; })) ++admitted;
        });
    // The count is final only once all eight threads have ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(admitted.load(), 1);

    // The name has to be taken out again, or the set would go on treating this simulator as being
    // created.
    tt::simulatorsBeingCreated().write([&](auto& names) { names.erase(name); });
    EXPECT_FALSE(tt::simulatorsBeingCreated().read([&](const auto& names) { return names.contains(name); }));
}
