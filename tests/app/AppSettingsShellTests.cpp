// The shell's small settings: the crash-report choice and the address a
// build may name for it, and which of the app's languages a locale picks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "headless/AppLanguage.h"
#include "headless/CrashReports.h"
#include "TestSupport.h"
#include "foundation/UserDefaults.h"

#include <nlohmann/json.hpp>

using namespace tolvane;
using namespace tolvane::testing;

TEST(ShellCrashReports, TheChoiceIsOnUnlessABooleanSaysOff) {
    auto defaults = UserDefaults::inMemory();
    EXPECT_TRUE(crashReportsChoice(*defaults));
    // The stored value is the string "no", not a boolean, so the choice stays on. Reading it
    // loosely as a refusal would fail the next check.
    defaults->set("crashReportsEnabled", "no");
    EXPECT_TRUE(crashReportsChoice(*defaults));
    setCrashReportsEnabled(*defaults, false);
    EXPECT_FALSE(crashReportsChoice(*defaults));
    // The setter has to replace the string under this same key with a real boolean, since that is
    // the form the reader accepts as off.
    EXPECT_EQ(defaults->boolean("crashReportsEnabled"), false);
}

TEST(ShellCrashReports, OnlyAnAddressWithAHostCounts) {
    // Each pair holds the raw entry and the endpoint expected from it. A blank entry, a $(...)
    // left unexpanded anywhere in the text, or an empty host gives no endpoint. The last row loses
    // its surrounding whitespace but keeps the "key@" part before the host.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"   \n", std::nullopt},
        {"$(CRASH_REPORTS_URL)", std::nullopt},
        {"https://$(HOST)/1", std::nullopt},
        {"https:///path", std::nullopt},
        {"not a url", std::nullopt},
        {"  https://key@reports.example/42\n", "https://key@reports.example/42"},
    };
    for (const auto& [entry, endpoint] : cases) {
        // An absent entry leaves the view empty, which keeps it distinct from a blank string.
        // Otherwise the view borrows from the string in the table, which outlives the call.
        std::optional<std::string_view> view;
        if (entry) view = *entry;
        EXPECT_EQ(crashReportEndpoint(view), endpoint) << entry.value_or("(none)");
    }
}

TEST(ShellCrashReports, EventsLeaveWithoutWhatNamesTheUserOrTheMachine) {
    using nlohmann::json;
    // Several sections mix fields that must go with fields that must stay, so dropping or keeping
    // a whole section would show up in the comparison.
    const json event = {
        {"event_id", "abc"},
        {"user", {{"id", "42"}, {"email", "jo@example.com"}, {"ip_address", "10.0.0.2"}}},
        {"server_name", "jos-laptop"},
        {"request", {{"url", "http://127.0.0.1/"}}},
        {"contexts", {{"app", {{"device_app_hash", "ff00"}, {"app_version", "1.4"}}}, {"os", {{"name", "Linux"}}}}},
        {"tags", {{"app.device", "ff00"}, {"mode", "headless"}}},
    };
    // The whole object is compared, so one field too many or too few fails. The extra parentheses
    // are needed because the preprocessor would otherwise split the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ(scrubCrashEvent(event), (json{
                                          {"event_id", "abc"},
                                          {"user", {{"id", "42"}}},
                                          {"contexts", {{"app", {{"app_version", "1.4"}}}, {"os", {{"name", "Linux"}}}}},
                                          {"tags", {{"mode", "headless"}}},
                                      }));
    // No identifier: no user at all. No "app" section, no tags: left as they are.
    const json bare = {{"user", {{"email", "jo@example.com"}}}, {"contexts", {{"os", {{"name", "Linux"}}}}}};
    EXPECT_EQ(scrubCrashEvent(bare), (json{{"contexts", {{"os", {{"name", "Linux"}}}}}}));

    // Turned off, whatever the client still holds is dropped.
    auto defaults = UserDefaults::inMemory();
    // Nothing is stored yet, so reporting is on by default, and what is sent must be the scrubbed
    // event, not the raw one.
    EXPECT_EQ(crashEventToSend(*defaults, event), scrubCrashEvent(event));
    setCrashReportsEnabled(*defaults, false);
    EXPECT_FALSE(crashEventToSend(*defaults, event));
}

TEST(ShellAppLanguage, OnlySimplifiedChineseLocalesPickChinese) {
    // The region decides the script: CN and SG give Hans, TW gives Hant. A bare "zh" names neither
    // and stays "zh", which the picks below turn into English.
    const std::vector<std::pair<std::string, std::optional<std::string>>> localizations = {
        {"", std::nullopt},
        {"C.UTF-8", "en"},
        {"de_DE.UTF-8", "de"},
        {"zh_CN.UTF-8", "zh-Hans"},
        {"zh_SG", "zh-Hans"},
        {"zh-Hans", "zh-Hans"},
        {"zh_TW.UTF-8", "zh-Hant"},
        {"zh", "zh"},
    };
    for (const auto& [locale, localization] : localizations)
        EXPECT_EQ(AppLanguages::localization(locale), localization) << locale;

    const std::vector<std::pair<std::string, AppLanguage>> picks = {
        {"zh_CN.UTF-8", AppLanguage::simplifiedChinese},
        {"zh_HK.UTF-8", AppLanguage::english},
        {"zh", AppLanguage::english},
        {"fr_FR", AppLanguage::english},
    };
    for (const auto& [locale, language] : picks) {
        // The variable changes on each pass, so a language remembered from the first row would
        // fail the second.
        ScopedEnv chosen{"TOLVANE_LANGUAGE", locale};
        EXPECT_EQ(AppLanguages::current(), language) << locale;
    }
    // Raw values match by exact case, and a miss gives no value rather than a default language.
    EXPECT_EQ(fromRawValue<AppLanguage>(std::string("ZH-HANS")), std::nullopt);
    EXPECT_EQ(fromRawValue<AppLanguage>(std::string("zh-Hans")), AppLanguage::simplifiedChinese);
}

// The language settings open the desktop's own region settings, when the
// session names a desktop whose settings program is installed; elsewhere
// there is nothing to open and the choice is hidden.
TEST(AppLanguageSettings, OpenTheRegionSettingsOfTheDesktopThatHasThem) {
    TempDir bin;
    // Only the resulting command is compared, so stub scripts are enough and the test doesn't
    // depend on which desktop is installed.
    for (const char* program : {"gnome-control-center", "systemsettings"}) {
        writeFile(bin / program, "#!/bin/sh\n");
        std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
    }
    writeFile(bin / "cinnamon-settings", "not a program\n");  // not executable
    // The first directory holds none of the programs, so the search has to go on to the second
    // entry.
    const std::string path = "/nowhere:" + bin.path().string();
    struct Case {
        std::string desktops;
        std::optional<std::vector<std::string>> command;
    };
    // The desktop names form a colon-separated list, so "ubuntu:GNOME" matches by its second name,
    // while lower-case "gnome" does not match. A found command is the program's full path followed
    // by the settings page.
    const std::vector<Case> cases = {
        {"GNOME", std::vector<std::string>{(bin / "gnome-control-center").string(), "region"}},
        {"ubuntu:GNOME", std::vector<std::string>{(bin / "gnome-control-center").string(), "region"}},
        {"KDE", std::vector<std::string>{(bin / "systemsettings").string(), "kcm_regionandlang"}},
        {"X-Cinnamon", std::nullopt},
        {"XFCE", std::nullopt},
        {"gnome", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLanguages::languageSettingsCommand(c.desktops, path), c.command) << c.desktops;
    // Even a known desktop gives no command when the search path is empty.
    EXPECT_EQ(AppLanguages::languageSettingsCommand("GNOME", ""), std::nullopt);
}
