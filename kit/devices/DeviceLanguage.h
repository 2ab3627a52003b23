#pragma once
// A device's preferred languages and region, and the rules that turn an
// agent's language tag and region format into what a device stores.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct DeviceLanguage {
    std::vector<std::string> languages;  // most preferred first
    std::optional<std::string> locale;    // the region's locale identifier
    bool restarted = false;               // the interface was restarted to apply a change

    bool operator==(const DeviceLanguage&) const = default;

    // The language the device shows: the first of its list; none when empty.
    std::optional<std::string> primary() const;

    // An agent's language argument checked and in its canonical form
    // ("fr", "pt-BR", "zh-Hans"): blanks around it go, "_" reads as "-".
    // Refuses (invalidArguments, nothing sent) what isn't a tag, a language
    // outside ISO 639 and a region outside ISO 3166, quoting `tag` as given.
    static std::string languageTag(const std::string& tag);

    // An agent's region format checked and written language[-Script]_REGION
    // ("fr_FR", "zh-Hans_CN"); keywords after "@" are dropped. Refuses
    // (invalidArguments, nothing sent) what isn't one, quoting `locale` as
    // given.
    static std::string localeIdentifier(const std::string& locale);
    // The locale identifier to store on an iPhone, iPad or their simulator:
    // the given locale checked as above; without one, the language (with
    // its script) in the current region, else in its own region, keeping
    // the current identifier's keywords ("fr" on en_US@rg=gbzzzz gives
    // fr_US@rg=gbzzzz).
    static std::string appleLocale(const std::string& language, const std::optional<std::string>& locale,
                                   const std::optional<std::string>& current);
    // The new preferred-language list: the language first, then the old
    // list without the entries that equal it or an earlier one, ignoring case.
    static std::vector<std::string> preferred(const std::string& language, const std::vector<std::string>& then);
    // The tag an Android device takes: the language, with the region of
    // the locale (checked as above) when the language names none ("fr" and
    // fr_CA give fr-CA).
    static std::string androidTag(const std::string& language, const std::optional<std::string>& locale);

    // The entry of a device's language list that the tag names, in the
    // list's spelling: the tag itself, else its language and script, else
    // its bare language, each matched ignoring case.
    static std::optional<std::string> listed(const std::string& language, const std::vector<std::string>& languages);
    // The entry of a device's region-format list that the locale names: the
    // locale as given, else language[-Script]_REGION, else language_REGION.
    static std::optional<std::string> listedLocale(const std::string& locale, const std::vector<std::string>& locales);
    // The list's entries in the tag's language, sorted, at most `limit`.
    static std::vector<std::string> alternatives(const std::string& language, const std::vector<std::string>& list,
                                                 std::size_t limit);
    // The region format the tag most likely goes with, by CLDR's likely
    // subtags: "fr" gives fr_FR, "zh-Hans" zh_CN; none when ICU names no
    // language or region for it.
    static std::optional<std::string> likelyLocale(const std::string& language);
    // The tag in English, such as "French (fr)"; the tag alone when the
    // locale data has no name for it.
    static std::string title(const std::string& language);
    // Whether a device whose first language is `first` shows the tag: both
    // canonical, letter case aside, are equal.
    static bool shows(const std::string& language, const std::optional<std::string>& first);
};

}  // namespace tolvane
