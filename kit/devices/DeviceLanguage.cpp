/*
 * Checks language tags and region formats, builds the identifiers a device takes from them, and
 * looks them up in a device's own lists. languageTag and localeIdentifier are the gates: they
 * throw on bad input. appleLocale and androidTag pass a given locale through localeIdentifier but
 * take the language as it stands, so it should have been through languageTag first. The lookups
 * don't throw on an unreadable tag themselves; they give none. Apart from primary, the methods
 * work on their arguments alone, and LocaleServices does the splitting into language, script and
 * region.
 */
#include "devices/DeviceLanguage.h"

#include <algorithm>

#include "devices/LocaleServices.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

// Plain ASCII ranges, so neither the C locale nor a negative char can change the answer.
bool isRegionFormatCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// No "_" here, unlike the region format check: languageTag has already turned it into "-".
bool isTagCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Callers dereference optionals straight after a failed check would have come here, so this must
// never return. `text` brings its own leading blank.
[[noreturn]] void refuseTag(const std::string& tag, const std::string& text) {
    throw TolvaneError("language \"" + tag + "\"" + text, ToolErrorCode::invalidArguments, false);
}

// In bytes, counted after trimming; a tag of exactly 40 still passes.
constexpr std::size_t longestTag = 40;

// The first entry equal to a candidate, ignoring case, trying the
// candidates in order.
std::optional<std::string> firstListed(const std::vector<std::string>& candidates,
                                       const std::vector<std::string>& list) {
    // Candidates are the outer loop, so their order outranks the list's: for fr-CA then fr, a list
    // of "fr", "fr-CA" gives "fr-CA". The entry is returned, not the candidate, to keep the list's
    // spelling.
    for (const auto& candidate : candidates)
        for (const auto& entry : list)
            if (text::equalsCaseInsensitive(entry, candidate)) return entry;
    return std::nullopt;
}

[[noreturn]] void refuseLocale(const std::string& locale, const char* text) {
    throw TolvaneError("locale \"" + locale + "\"" + text, ToolErrorCode::invalidArguments, false);
}

// The script with its leading dash, or an empty text, so callers can join it without a test.
std::string scriptPart(const LocaleServices::LanguageComponents& parts) {
    return parts.script ? "-" + *parts.script : std::string();
}

}  // namespace

std::optional<std::string> DeviceLanguage::primary() const {
    if (languages.empty()) return std::nullopt;
    return languages.front();
}

std::string DeviceLanguage::languageTag(const std::string& tag) {
    std::string text = text::trimmed(tag);
    std::replace(text.begin(), text.end(), '_', '-');
    if (text.empty() || text.size() > longestTag || !std::all_of(text.begin(), text.end(), isTagCharacter))
        refuseTag(tag, " isn't a language tag: give one such as fr, pt-BR, zh-Hans or ja");
    // A long run of letters alone is a name rather than a code: it is
    // written as one ("ENGLISH" as English) and is then no language code.
    if (text.size() > 3 && std::all_of(text.begin(), text.end(), isLetter)) {
        // Only letters get here, so after lowercasing the first is within a to z and the
        // arithmetic below yields its capital.
        text = text::lowercased(text);
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    // Letters, digits and dashes that ICU can't read as a tag whole ("fr-",
    // "123") name no language it knows, and never reach a device.
    const auto canonical = LocaleServices::canonicalTag(text);
    // Without a canonical form the parts stay empty and the next check refuses the tag; that is
    // what makes dereferencing `canonical` at the end valid.
    const auto parts = canonical ? LocaleServices::components(*canonical) : LocaleServices::LanguageComponents{};
    if (!parts.languageCode || !LocaleServices::isISOLanguage(*parts.languageCode))
        refuseTag(tag, " isn't a language Tolvane knows: give a tag such as fr, pt-BR, zh-Hans or ja");
    if (parts.region && !LocaleServices::isISORegion(*parts.region))
        refuseTag(tag, " names no region Tolvane knows (" + *parts.region + "): give a tag such as fr, fr-CA or pt-BR");
    return *canonical;
}

std::string DeviceLanguage::localeIdentifier(const std::string& locale) {
    std::string text = text::trimmed(locale);
    // Cut before the character check, which would refuse "@" and "=". Without an "@", find gives
    // npos and the whole text stays.
    text = text.substr(0, text.find('@'));
    if (text.empty() || !std::all_of(text.begin(), text.end(), isRegionFormatCharacter))
        refuseLocale(locale, " isn't a region format: give one such as fr_FR, en_GB or ja_JP");
    const auto parts = LocaleServices::components(text);
    if (!parts.languageCode || !LocaleServices::isISOLanguage(*parts.languageCode) || !parts.region ||
        !LocaleServices::isISORegion(*parts.region))
        refuseLocale(locale,
                     " isn't a region format Tolvane knows: give a language and a region, such as fr_FR, en_GB or "
                     "ja_JP");
    // Rebuilt from the parts rather than returned as typed, so anything beyond language, script
    // and region is dropped.
    return *parts.languageCode + scriptPart(parts) + "_" + *parts.region;
}

std::string DeviceLanguage::appleLocale(const std::string& language, const std::optional<std::string>& locale,
                                        const std::optional<std::string>& current) {
    // A given locale settles it: the keywords of `current` are not carried over.
    if (locale) return localeIdentifier(*locale);
    const auto parts = LocaleServices::components(language);

    // The current identifier's region format, then its keywords.
    std::vector<std::string> pieces;
    if (current) {
        const auto at = current->find('@');
        // "en_US@rg=gbzzzz" gives the pieces "en_US" and "rg=gbzzzz"; the "@" is put back when the
        // result is joined. Empty pieces are left out, so two pieces mean there are keywords to
        // keep.
        for (auto piece : {current->substr(0, at), at == std::string::npos ? std::string() : current->substr(at + 1)})
            if (!piece.empty()) pieces.push_back(piece);
    }
    const auto currentRegion =
        pieces.empty() ? std::nullopt : LocaleServices::components(pieces.front()).region;
    const auto region = currentRegion ? currentRegion : parts.region;

    // With no current identifier, "pt-BR" gives pt_BR, and "fr" gives just "fr", as neither side
    // names a region.
    return parts.languageCode.value_or(language) + scriptPart(parts) + (region ? "_" + *region : std::string()) +
           (pieces.size() == 2 ? "@" + pieces[1] : std::string());
}

std::vector<std::string> DeviceLanguage::preferred(const std::string& language, const std::vector<std::string>& then) {
    std::vector<std::string> list{language};
    // Lowercased twins of the entries in `list`, used only for comparing. "fr" before "en-US",
    // "FR", "en-us", "de" gives fr, en-US, de; "fr-CA" would stay, as whole tags are compared.
    std::vector<std::string> seen{text::lowercased(language)};
    for (const auto& entry : then) {
        auto folded = text::lowercased(entry);
        if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
        seen.push_back(std::move(folded));
        list.push_back(entry);
    }
    return list;
}

std::string DeviceLanguage::androidTag(const std::string& language, const std::optional<std::string>& locale) {
    // Android reads only hyphens: "fr_FR" would name no language there.
    std::string tag = language;
    std::replace(tag.begin(), tag.end(), '_', '-');
    // The language's own region wins, and the locale is then not even checked: a malformed one
    // throws only when its region is needed.
    if (LocaleServices::components(tag).region || !locale) return tag;
    const auto region = LocaleServices::components(localeIdentifier(*locale)).region;
    return region ? tag + "-" + *region : tag;
}

std::optional<std::string> DeviceLanguage::listed(const std::string& language,
                                                  const std::vector<std::string>& languages) {
    const auto parts = LocaleServices::components(language);
    if (!parts.languageCode) return std::nullopt;
    // From most to least specific: "zh-Hans-CN" tries itself, then "zh-Hans", then "zh". "zh-CN",
    // without the script, is not tried.
    std::vector<std::string> candidates{language};
    if (parts.script) candidates.push_back(*parts.languageCode + scriptPart(parts));
    candidates.push_back(*parts.languageCode);
    return firstListed(candidates, languages);
}

std::optional<std::string> DeviceLanguage::listedLocale(const std::string& locale,
                                                        const std::vector<std::string>& locales) {
    const auto parts = LocaleServices::components(locale);
    if (!parts.languageCode || !parts.region) return std::nullopt;
    // Without a script the last two candidates are the same text, which only repeats a failed
    // search.
    return firstListed({locale, *parts.languageCode + scriptPart(parts) + "_" + *parts.region,
                        *parts.languageCode + "_" + *parts.region},
                       locales);
}

std::vector<std::string> DeviceLanguage::alternatives(const std::string& language,
                                                      const std::vector<std::string>& list, std::size_t limit) {
    // Lowercased so that the comparison of codes ignores the case a list entry is written in.
    auto codeOf = [](const std::string& tag) -> std::optional<std::string> {
        const auto code = LocaleServices::components(tag).languageCode;
        if (!code) return std::nullopt;
        return text::lowercased(*code);
    };
    const auto code = codeOf(language);
    std::vector<std::string> same;
    for (const auto& entry : list)
        if (codeOf(entry) == code) same.push_back(entry);
    // Sorted before the cut, so what survives the limit doesn't depend on the device's order:
    // "fr-FR", "en", "fr-CA", "fr" with a limit of 2 gives "fr", "fr-CA".
    std::sort(same.begin(), same.end());
    if (same.size() > limit) same.resize(limit);
    return same;
}

std::optional<std::string> DeviceLanguage::likelyLocale(const std::string& language) {
    // The maximal form fills in the missing script and region, "fr" becoming French in Latin
    // script in France; the script is then left out of the result.
    const auto maximal = LocaleServices::maximalIdentifier(language);
    if (!maximal) return std::nullopt;
    const auto parts = LocaleServices::components(*maximal);
    if (!parts.languageCode || !parts.region) return std::nullopt;
    return *parts.languageCode + "_" + *parts.region;
}

std::string DeviceLanguage::title(const std::string& language) {
    const auto name = LocaleServices::englishDisplayName(language);
    return name ? *name + " (" + language + ")" : language;
}

bool DeviceLanguage::shows(const std::string& language, const std::optional<std::string>& first) {
    // No first language means false, and the test also guards the dereference.
    return first && LocaleServices::sameLanguage(language, *first);
}

}  // namespace tolvane
