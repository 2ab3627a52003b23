// The shell's small settings: the crash-report choice and the address a
// build may name for it, and which of the app's languages a locale picks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppLanguage.h"
#include "CrashReports.h"
#include "TestSupport.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(ShellCrashReports, TheChoiceIsOnUnlessABooleanSaysOff) {
    auto defaults = UserDefaults::inMemory();
    EXPECT_TRUE(crashReportsChoice(*defaults));
    defaults->set("crashReportsEnabled", "no");
    EXPECT_TRUE(crashReportsChoice(*defaults));
    setCrashReportsEnabled(*defaults, false);
    EXPECT_FALSE(crashReportsChoice(*defaults));
    EXPECT_EQ(defaults->boolean("crashReportsEnabled"), false);
}

TEST(ShellCrashReports, OnlyAnAddressWithAHostCounts) {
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
        std::optional<std::string_view> view;
        if (entry) view = *entry;
        EXPECT_EQ(crashReportEndpoint(view), endpoint) << entry.value_or("(none)");
    }
}

TEST(ShellAppLanguage, OnlySimplifiedChineseLocalesPickChinese) {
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
        ScopedEnv chosen{"TOLVANE_LANGUAGE", locale};
        EXPECT_EQ(AppLanguages::current(), language) << locale;
    }
    EXPECT_EQ(fromRawValue<AppLanguage>(std::string("ZH-HANS")), std::nullopt);
    EXPECT_EQ(fromRawValue<AppLanguage>(std::string("zh-Hans")), AppLanguage::simplifiedChinese);
}
