#pragma once
// The two languages the app speaks, which one the running app uses, and
// where the user changes it. The system's locale chooses, not a setting of
// the app's own.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

enum class AppLanguage { english, simplifiedChinese };

template <>
struct EnumTraits<AppLanguage> {
    static constexpr EnumTable<AppLanguage, std::string_view, 2> table{
        {{{AppLanguage::english, "en"}, {AppLanguage::simplifiedChinese, "zh-Hans"}}}};
};

namespace AppLanguages {

// The app's localization that a locale value names ("zh_CN.UTF-8" →
// "zh-Hans", "zh_TW" → "zh-Hant", "de_DE" → "de"); nothing for an empty one.
std::optional<std::string> localization(std::string_view locale);
// The language of the running app: Simplified Chinese only when the first
// locale the environment names (TOLVANE_LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG) is exactly that localization.
AppLanguage current();
// The desktop offers no per-app language setting to open: nothing happens.
void openLanguageSettings();

}  // namespace AppLanguages

}  // namespace tolvane
