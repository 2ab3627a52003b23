#include "headless/AppLanguage.h"

#include <cstdlib>

namespace tolvane::AppLanguages {

std::optional<std::string> localization(std::string_view locale) {
    if (locale.empty()) return std::nullopt;
    const auto end = locale.find_first_of(".@");
    std::string name(locale.substr(0, end));
    for (auto& c : name)
        if (c == '-') c = '_';
    if (name == "C" || name == "POSIX") return "en";
    const auto underscore = name.find('_');
    const std::string language = name.substr(0, underscore);
    if (language != "zh" || underscore == std::string::npos) return language;
    const std::string rest = name.substr(underscore + 1);
    if (rest == "CN" || rest == "SG" || rest.rfind("Hans", 0) == 0) return "zh-Hans";
    if (rest == "TW" || rest == "HK" || rest == "MO" || rest.rfind("Hant", 0) == 0) return "zh-Hant";
    return language;
}

AppLanguage current() {
    for (const char* variable : {"TOLVANE_LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (auto found = localization(value ? value : "")) {
            return fromRawValue<AppLanguage>(*found).value_or(AppLanguage::english) == AppLanguage::simplifiedChinese
                       ? AppLanguage::simplifiedChinese
                       : AppLanguage::english;
        }
    }
    return AppLanguage::english;
}

void openLanguageSettings() {}

}  // namespace tolvane::AppLanguages
