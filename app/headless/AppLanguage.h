#pragma once
// The two languages the app speaks, which one the running app uses, and
// where the user changes it. The system's locale chooses, not a setting of
// the app's own.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// No Linux desktop sets a language per app; the nearest is the desktop's
// own region and language settings. The command that opens them for the
// desktop named (XDG_CURRENT_DESKTOP, ":"-separated), when that desktop's
// settings program is on `path`; none elsewhere, and the choice is hidden.
std::optional<std::vector<std::string>> languageSettingsCommand(std::string_view desktops, std::string_view path);
// The same for this session.
std::optional<std::vector<std::string>> languageSettingsCommand();
bool canOpenLanguageSettings();
// Opens them in the background; nothing when there are none.
void openLanguageSettings();

}  // namespace AppLanguages

}  // namespace tolvane
