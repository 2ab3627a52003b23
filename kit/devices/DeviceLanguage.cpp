#include "devices/DeviceLanguage.h"

#include <algorithm>

#include "devices/LocaleServices.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

bool isRegionFormatCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

[[noreturn]] void refuseLocale(const std::string& locale, const char* text) {
    throw TolvaneError("locale \"" + locale + "\"" + text, ToolErrorCode::invalidArguments, false);
}

std::string scriptPart(const LocaleServices::LanguageComponents& parts) {
    return parts.script ? "-" + *parts.script : std::string();
}

}  // namespace

std::string DeviceLanguage::localeIdentifier(const std::string& locale) {
    std::string text = text::trimmed(locale);
    text = text.substr(0, text.find('@'));
    if (text.empty() || !std::all_of(text.begin(), text.end(), isRegionFormatCharacter))
        refuseLocale(locale, " isn't a region format: give one such as fr_FR, en_GB or ja_JP");
    const auto parts = LocaleServices::components(text);
    if (!parts.languageCode || !LocaleServices::isISOLanguage(*parts.languageCode) || !parts.region ||
        !LocaleServices::isISORegion(*parts.region))
        refuseLocale(locale,
                     " isn't a region format Tolvane knows: give a language and a region, such as fr_FR, en_GB or "
                     "ja_JP");
    return *parts.languageCode + scriptPart(parts) + "_" + *parts.region;
}

std::string DeviceLanguage::appleLocale(const std::string& language, const std::optional<std::string>& locale,
                                        const std::optional<std::string>& current) {
    if (locale) return localeIdentifier(*locale);
    const auto parts = LocaleServices::components(language);

    // The current identifier's region format, then its keywords.
    std::vector<std::string> pieces;
    if (current) {
        const auto at = current->find('@');
        for (auto piece : {current->substr(0, at), at == std::string::npos ? std::string() : current->substr(at + 1)})
            if (!piece.empty()) pieces.push_back(piece);
    }
    const auto currentRegion =
        pieces.empty() ? std::nullopt : LocaleServices::components(pieces.front()).region;
    const auto region = currentRegion ? currentRegion : parts.region;

    return parts.languageCode.value_or(language) + scriptPart(parts) + (region ? "_" + *region : std::string()) +
           (pieces.size() == 2 ? "@" + pieces[1] : std::string());
}

std::vector<std::string> DeviceLanguage::preferred(const std::string& language, const std::vector<std::string>& then) {
    std::vector<std::string> list{language};
    std::vector<std::string> seen{text::lowercased(language)};
    for (const auto& entry : then) {
        auto folded = text::lowercased(entry);
        if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
        seen.push_back(std::move(folded));
        list.push_back(entry);
    }
    return list;
}

}  // namespace tolvane
