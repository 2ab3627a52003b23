// The device draws its own texts in its first preferred language: the home
// screen's app names change in the languages its tables hold (and stay
// English in others), and a tied device takes the language from the global
// preferences only when its home process starts again.
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "protocols/plist/PropertyList.h"
#include "simdevice/Scene.h"
#include "simdevice/SimulatorTies.h"
#include "simdevice/SystemLanguage.h"

namespace tolvane::simdevice {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;

constexpr const char* languageTestIcon = "Tolvane Test";

std::string iconLabel(const HostedDevice& phone) { return phone.element(languageTestIcon).label; }

void writeLanguages(const fs::path& data, const std::vector<std::string>& languages) {
    PropertyList::Array list;
    for (const auto& language : languages) list.emplace_back(language);
    PlistDictionary global{{"AppleLanguages", list}, {"AppleLocale", "en_US"}};
    writeFile(data / "Library/Preferences/.GlobalPreferences.plist", PropertyList(global).xml());
}

TEST(SystemLanguage, TheHomeScreenNamesItsAppsInTheDevicesLanguage) {
    HostedDevice phone;
    const auto icon = phone.element(languageTestIcon).frame;
    const auto english = phone.pixelsOf(icon);
    ASSERT_EQ(iconLabel(phone), "Tolvane Test");

    const std::pair<const char*, const char*> cases[] = {
        {"fr", "Test Tolvane"},
        {"fr-CA", "Test Tolvane"},  // the language, when the table has no region of its own
        {"de_DE", "Tolvane-Test"},
        {"pt-BR", "Teste Tolvane"},
        {"zh-Hans", "Tolvane \u6D4B\u8BD5"},
        {"zh_Hant_TW", "Tolvane \u6E2C\u8A66"},
        {"ZH-HANS-cn", "Tolvane \u6D4B\u8BD5"},
        {"zh", "Tolvane Test"},  // no script: the table can't tell which
        {"sv", "Tolvane Test"},  // a language the tables don't hold
        {"", "Tolvane Test"},
    };
    for (const auto& [language, label] : cases) {
        SCOPED_TRACE(language);
        phone.device().setLanguage(language);
        EXPECT_EQ(iconLabel(phone), label);
        // The icon keeps its identifier, which doesn't depend on the language.
        EXPECT_EQ(phone.element(languageTestIcon).identifier, "Tolvane Test");
    }

    phone.device().setLanguage("fr");
    EXPECT_NE(phone.pixelsOf(icon), english) << "the new name is drawn";
    phone.device().setLanguage("en-US");
    EXPECT_EQ(phone.pixelsOf(icon), english);

    EXPECT_EQ(systemText("Settings", "ja"), "\u8A2D\u5B9A");
    EXPECT_EQ(systemText("Count", "fr"), "Count") << "an app's own texts aren't the system's";
}

TEST(SystemLanguage, ATiedDeviceTakesThePreferredLanguageWhenItsHomeProcessStarts) {
    HostedDevice phone;
    const fs::path data = phone.device().options().dataPath;
    SimulatorTies ties{phone.device(), {phone.device().options().udid, phone.runtime(), data.parent_path(), data, {}}};

    writeLanguages(data, {"fr", "en-US"});
    writeFile(phone.runtime() / "shell.json", R"({"pid": 4242})");
    EXPECT_TRUE(waitUntil([&] { return iconLabel(phone) == "Test Tolvane"; })) << iconLabel(phone);

    // Written preferences show only once the home process starts again.
    // (A status bar override written after them shows when the device has
    // looked at its files again.)
    writeLanguages(data, {"de", "fr", "en-US"});
    writeFile(phone.runtime() / "shell.json", R"({"pid": 4242})");
    const Rect bar(0, 0, phone.interfacePoints().width, statusBarHeight);
    const auto ownBar = phone.pixelsOf(bar);
    writeFile(data.parent_path() / "settings.json", R"({"statusBar": {"time": "9:41"}})");
    ASSERT_TRUE(waitUntil([&] { return phone.pixelsOf(bar) != ownBar; }));
    EXPECT_EQ(iconLabel(phone), "Test Tolvane");
    writeFile(phone.runtime() / "shell.json", R"({"pid": 4343})");
    EXPECT_TRUE(waitUntil([&] { return iconLabel(phone) == "Tolvane-Test"; })) << iconLabel(phone);

    // Preferences that are gone or unreadable are English.
    writeFile(data / "Library/Preferences/.GlobalPreferences.plist", "not a property list");
    writeFile(phone.runtime() / "shell.json", R"({"pid": 4444})");
    EXPECT_TRUE(waitUntil([&] { return iconLabel(phone) == "Tolvane Test"; })) << iconLabel(phone);
    EXPECT_EQ(preferredLanguage(data / "nowhere"), "");
}

}  // namespace
}  // namespace tolvane::simdevice
