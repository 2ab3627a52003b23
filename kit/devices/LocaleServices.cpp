/*
 * Parses, normalises and names language and region identifiers with ICU, keeping no state between
 * calls. Identifiers may use underscores or hyphens: they are first written with hyphens, then
 * turned into an ICU locale ID, on which the ICU calls work. Some functions give nothing when ICU
 * can't read the whole tag, while others fall back to the text itself. The ISO tests skip this
 * path and look the code up as given.
 */
#include "devices/LocaleServices.h"

#include <unicode/uloc.h>
#include <unicode/uregion.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/Text.h"

namespace tolvane::LocaleServices {

namespace {

// BCP 47 separates subtags with hyphens, so "zh_Hant_TW" becomes "zh-Hant-TW" before ICU reads it
// as a tag.
std::string dashed(std::string_view identifier) {
    std::string text(identifier);
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// The ICU locale ID of a BCP 47 tag that ICU reads whole; nothing otherwise.
std::optional<std::string> localeID(const std::string& tag) {
    // ICU gets a C string, so an embedded NUL would hide everything after it.
    if (tag.empty() || tag.size() >= ULOC_FULLNAME_CAPACITY || tag.find('\0') != std::string::npos)
        return std::nullopt;
    char id[ULOC_FULLNAME_CAPACITY] = {};
    std::int32_t parsed = 0;
    UErrorCode status = U_ZERO_ERROR;
    const auto length = uloc_forLanguageTag(tag.c_str(), id, sizeof id, &parsed, &status);
    // ICU can succeed after reading just the front of a tag: "en-!!" parses 2 of its 5 characters,
    // and the length comparison rejects it. A filled buffer without a terminator is merely a
    // warning in ICU, so it is tested apart from failure. "und" gives an empty ID and so nothing.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0 ||
        parsed != static_cast<std::int32_t>(tag.size()))
        return std::nullopt;
    return std::string(id, static_cast<std::size_t>(length));
}

using Getter = std::int32_t (*)(const char*, char*, std::int32_t, UErrorCode*);

// Runs any ICU call of this shape, be it a subtag getter or uloc_addLikelySubtags. An empty result
// becomes nothing, so the script of "en" is absent rather than an empty text.
std::optional<std::string> part(Getter get, const std::string& id) {
    char buffer[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const auto length = get(id.c_str(), buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// A locale ID written as a BCP 47 tag.
std::optional<std::string> writtenTag(const char* id) {
    char written[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // The false asks for lenient writing: ICU leaves out what a tag can't express instead of
    // failing.
    const auto length = uloc_toLanguageTag(id, written, sizeof written, false, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::nullopt;
    return std::string(written, static_cast<std::size_t>(length));
}

// ICU ends its code lists with a null pointer. The comparison is exact, case included.
bool listed(const char* const* list, std::string_view code) {
    for (; list && *list; ++list)
        if (code == *list) return true;
    return false;
}

}  // namespace

// "en_us" becomes "en-us", then the locale ID "en_US", and is written back as "en-US". The parse
// must come first, since uloc_canonicalize works on locale IDs.
std::optional<std::string> canonicalTag(std::string_view identifier) {
    const auto id = localeID(dashed(identifier));
    if (!id) return std::nullopt;
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const auto length = uloc_canonicalize(id->c_str(), canonical, sizeof canonical, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::nullopt;
    return writtenTag(canonical);
}

std::string canonicalLanguageIdentifier(std::string_view identifier) {
    // Text that ICU can't read comes back with hyphens for underscores and is otherwise unchanged.
    return canonicalTag(identifier).value_or(dashed(identifier));
}

// Compares whole identifiers: "en_us" equals "EN-US", but "en" differs from "en-US". Lowercasing
// matters for unreadable texts, which keep their own case.
bool sameLanguage(std::string_view a, std::string_view b) {
    return text::lowercased(canonicalLanguageIdentifier(a)) == text::lowercased(canonicalLanguageIdentifier(b));
}

LanguageComponents components(std::string_view identifier) {
    const std::string tag = dashed(identifier);
    // This repeats the test in localeID() because the fallback below hands the raw tag to ICU.
    if (tag.size() >= ULOC_FULLNAME_CAPACITY || tag.find('\0') != std::string::npos) return {};
    // A tag ICU reads whole goes through its BCP 47 reader; anything else is
    // split at its separators as a locale ID.
    const std::string id = localeID(tag).value_or(tag);
    return {part(uloc_getLanguage, id), part(uloc_getScript, id), part(uloc_getCountry, id)};
}

// A script named in the identifier wins; otherwise ICU's likely subtags supply it: "zh-TW" becomes
// "zh_Hant_TW" and gives "Hant". Without a language the answer is nothing, rather than one guessed
// from the region.
std::optional<std::string> writtenScript(std::string_view identifier) {
    auto named = components(identifier);
    if (named.script) return named.script;
    if (!named.languageCode) return std::nullopt;
    const std::string tag = dashed(identifier);
    if (tag.size() >= ULOC_FULLNAME_CAPACITY || tag.find('\0') != std::string::npos) return std::nullopt;
    const auto likely = part(uloc_addLikelySubtags, localeID(tag).value_or(tag));
    return likely ? part(uloc_getScript, *likely) : std::nullopt;
}

// Fills in the likely script and region: "en" becomes "en-Latn-US".
std::optional<std::string> maximalIdentifier(std::string_view identifier) {
    const auto id = localeID(dashed(identifier));
    if (!id) return std::nullopt;
    const auto likely = part(uloc_addLikelySubtags, *id);
    return likely ? writtenTag(likely->c_str()) : std::nullopt;
}

std::optional<std::string> englishDisplayName(std::string_view identifier) {
    const auto id = localeID(dashed(identifier));
    if (!id) return std::nullopt;
    UChar name[ULOC_FULLNAME_CAPACITY * 4] = {};
    // A language the data has no name for comes back as its code, with a
    // warning that the default was used.
    UErrorCode status = U_ZERO_ERROR;
    // Called for its status alone; the name it writes is overwritten below by the full one, such
    // as "Portuguese (Brazil)" for "pt-BR".
    uloc_getDisplayLanguage(id->c_str(), "en", name, ULOC_FULLNAME_CAPACITY * 4, &status);
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING) return std::nullopt;
    // Clears any warning left by the first call, so the next test judges the second call alone.
    status = U_ZERO_ERROR;
    const auto length = uloc_getDisplayName(id->c_str(), "en", name, ULOC_FULLNAME_CAPACITY * 4, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::nullopt;
    std::string english;
    icu::UnicodeString(name, length).toUTF8String(english);
    return english;
}

bool isISOLanguage(std::string_view code) {
    return !code.empty() && listed(uloc_getISOLanguages(), code);
}

// Takes two-letter codes in capitals, as ICU lists them, or three-digit area codes such as "419".
// Three-letter codes like "USA" are refused before ICU's region lookup.
bool isISORegion(std::string_view code) {
    if (code.size() == 2) return listed(uloc_getISOCountries(), code);
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // The view need not end in a NUL, which the C call requires.
    const std::string text(code);
    const URegion* region = uregion_getRegionFromCode(text.c_str(), &status);
    if (U_FAILURE(status) || !region) return false;
    const auto type = uregion_getType(region);
    return type != URGN_UNKNOWN && type != URGN_DEPRECATED;
}

}  // namespace tolvane::LocaleServices
