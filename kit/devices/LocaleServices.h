#pragma once
// What language tags and locale identifiers are made of, by ICU's locale
// data: the one canonical form of a tag, its parts, and whether a language
// or region code is a standard one. "_" and "-" are read alike throughout.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::LocaleServices {

// The canonical BCP 47 form of a tag: "en_gb" and "EN-GB" both give
// "en-GB", "zh_hans_cn" gives "zh-Hans-CN". A text ICU can't read at all
// comes back with its "_" turned into "-".
std::string canonicalLanguageIdentifier(std::string_view identifier);
// The same canonical form, or nothing when ICU can't read the text whole as
// a tag ("fr-", "fr--FR").
std::optional<std::string> canonicalTag(std::string_view identifier);
// Whether two tags name one language: their canonical forms, letter case
// aside, are equal ("en_GB" and "EN-gb" are; "fr" and "fr-FR" are not).
bool sameLanguage(std::string_view a, std::string_view b);

// The parts of a tag or locale identifier ("zh-Hans_CN": zh, Hans, CN), each
// as ICU writes it (language lower-case, script title-case, region upper-case);
// a part the text doesn't name is absent.
struct LanguageComponents {
    std::optional<std::string> languageCode;
    std::optional<std::string> script;
    std::optional<std::string> region;

    bool operator==(const LanguageComponents&) const = default;
};
LanguageComponents components(std::string_view identifier);
// The script a tag names, else the one its language (in its region) is most
// likely written in ("ja_JP" gives Jpan); nothing without a language or
// when ICU knows neither.
std::optional<std::string> writtenScript(std::string_view identifier);

// The tag with the parts CLDR's likely-subtags data adds ("fr" gives
// fr-Latn-FR, "zh-Hans" zh-Hans-CN), as a tag; nothing when ICU can't read it.
std::optional<std::string> maximalIdentifier(std::string_view identifier);

// The tag's name in English ("French", "Portuguese (Brazil)"); nothing when
// the locale data has no name for its language.
std::optional<std::string> englishDisplayName(std::string_view identifier);

// One of the ISO 639 codes ICU lists (the two-letter ones and the
// three-letter ones locales are made with), given in lower case.
bool isISOLanguage(std::string_view code);
// An ISO 3166 two-letter country code, or a UN M.49 area of three digits
// that ICU knows (419, Latin America); given in upper case.
bool isISORegion(std::string_view code);

}  // namespace tolvane::LocaleServices
