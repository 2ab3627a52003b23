/*
 * Works out the app's language from locale variables, and finds and starts the desktop's own
 * program for changing it. A locale value is first cut down to a localization name, then to one of
 * the two supported languages. The settings lookup matches the session's desktop names against a
 * fixed table and searches the path for the program. Asking whether settings can be opened runs
 * that same lookup, so a yes holds as long as the environment and the path stay as they are;
 * nothing is cached.
 */
#include "headless/AppLanguage.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "headless/DetachedProcess.h"
#include "logging/Log.h"
#include "platform/Shell.h"

namespace tolvane::AppLanguages {

std::optional<std::string> localization(std::string_view locale) {
    if (locale.empty()) return std::nullopt;
    // "de_DE.UTF-8" and "de_DE@euro" both become "de_DE"; with neither mark, end is npos and the
    // whole value is kept.
    const auto end = locale.find_first_of(".@");
    std::string name(locale.substr(0, end));
    for (auto& c : name)
        if (c == '-') c = '_';
    if (name == "C" || name == "POSIX") return "en";
    const auto underscore = name.find('_');
    const std::string language = name.substr(0, underscore);
    // Region or script matters for Chinese alone: "pt_BR" ends as "pt", while a bare "zh" has
    // nothing to decide by and stays "zh".
    if (language != "zh" || underscore == std::string::npos) return language;
    const std::string rest = name.substr(underscore + 1);
    // rfind at position 0 is a prefix test, so "zh-Hans-CN", by now "zh_Hans_CN", matches by its
    // script.
    if (rest == "CN" || rest == "SG" || rest.rfind("Hans", 0) == 0) return "zh-Hans";
    if (rest == "TW" || rest == "HK" || rest == "MO" || rest.rfind("Hant", 0) == 0) return "zh-Hant";
    return language;
}

AppLanguage current() {
    for (const char* variable : {"TOLVANE_LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An unset variable counts as empty and passes the choice on; any other value settles it,
        // so LC_ALL=C gives English even when LANG names Chinese.
        if (auto found = localization(value ? value : "")) {
            return fromRawValue<AppLanguage>(*found).value_or(AppLanguage::english) == AppLanguage::simplifiedChinese
                       ? AppLanguage::simplifiedChinese
                       : AppLanguage::english;
        }
    }
    return AppLanguage::english;
}

namespace {

// Each desktop's region settings: its settings program and the page.
struct LanguageSettingsRow {
    std::string_view desktop;
    std::string_view program;
    std::string_view page;
};
constexpr LanguageSettingsRow languageSettingsRows[] = {
    {"GNOME", "gnome-control-center", "region"},
    {"KDE", "systemsettings", "kcm_regionandlang"},
    {"X-Cinnamon", "cinnamon-settings", "language"},
    {"Unity", "gnome-control-center", "region"},
};


}  // namespace

std::optional<std::vector<std::string>> languageSettingsCommand(std::string_view desktops, std::string_view path) {
    std::size_t start = 0;
    while (start <= desktops.size()) {
        const auto end = desktops.find(':', start);
        const auto desktop =
            desktops.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        for (const auto& row : languageSettingsRows) {
            if (desktop != row.desktop) continue;
            // A matching desktop whose program isn't on the path doesn't end the search; a later
            // name in the list may still supply one.
            if (auto program = Shell::programOnPath(row.program, path))
                return std::vector<std::string>{*program, std::string(row.page)};
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> languageSettingsCommand() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    const char* path = std::getenv("PATH");
    return languageSettingsCommand(desktops ? desktops : "", path ? path : "");
}

bool canOpenLanguageSettings() { return languageSettingsCommand().has_value(); }

void openLanguageSettings() {
    const auto command = languageSettingsCommand();
    if (!command) return;
    try {
        startDetached(command->front(), std::vector<std::string>(command->begin() + 1, command->end()));
    } catch (const std::system_error& error) {
        Log::error(std::string("language settings: can't open them: ") + error.what());
    }
}

}  // namespace tolvane::AppLanguages
