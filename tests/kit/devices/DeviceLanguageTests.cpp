// The language rules a device change goes by: the preferred-language list,
// the locale a simulator stores, the agent's region format, and the locale
// data underneath them.
#include <gtest/gtest.h>

#include "Refusal.h"
#include "devices/DeviceLanguage.h"
#include "devices/LocaleServices.h"

namespace tolvane {
namespace {

using Strings = std::vector<std::string>;
using std::nullopt;

// Returns the text of the refusal, so that a test can compare the whole message and not just that
// the call failed. The refusal is expected to carry invalidArguments, as the caller's input is at
// fault.
template <class F>
std::string localeRefusal(F&& call) {
    return testing::refusalMessage(std::forward<F>(call), ToolErrorCode::invalidArguments);
}

// The new language goes first exactly as it was given, then the old list in its order, less the
// tags already taken. Case is ignored in that comparison.
TEST(DeviceLanguage, PreferredPutsTheLanguageFirstAndDropsRepeats) {
    struct Case {
        const char* language;
        Strings old;
        Strings preferred;
    };
    // In the first row "FR" leads, "fr" is dropped as the same tag, "en" stays, "EN" repeats it
    // and goes, and "de" ends the list. The last row shows that an underscore and a hyphen do
    // count as different here, unlike in LocaleServices::sameLanguage.
    const Case cases[] = {
        {"FR", {"en", "fr", "EN", "de"}, {"FR", "en", "de"}},
        {"fr", {}, {"fr"}},
        {"en-US", {"en-US", "de-DE", "de-de", "fr", "EN-us"}, {"en-US", "de-DE", "fr"}},
        // Only equal tags count: a language and its regional forms stay apart.
        {"de", {"de-DE", "de-AT"}, {"de", "de-DE", "de-AT"}},
        {"en_GB", {"en-GB"}, {"en_GB", "en-GB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(DeviceLanguage::preferred(c.language, c.old), c.preferred);
    }
}

// The region comes from the first source that has one: the given locale, then the device's current
// locale, then the language tag itself. With none of them the language stands alone, as in "fr".
TEST(DeviceLanguage, AppleLocaleTakesTheCurrentRegionUnlessALocaleIsGiven) {
    struct Case {
        const char* language;
        // No value means the caller gave no locale, and only then does the current one count.
        std::optional<std::string> locale;
        std::optional<std::string> current;
        const char* answer;
    };
    // A script stays joined to the language by a hyphen and the region follows an underscore:
    // "zh-Hans" with current "en_GB" becomes "zh-Hans_GB". Only the region and the keywords come
    // from the current locale, never its language.
    const Case cases[] = {
        {"fr", nullopt, "en_US", "fr_US"},
        {"fr", nullopt, nullopt, "fr"},
        {"pt-BR", nullopt, "en", "pt_BR"},  // no current region: the language's own
        {"pt-BR", nullopt, nullopt, "pt_BR"},
        {"fr-CA", nullopt, "en_US", "fr_US"},  // the current region wins
        {"fr_CA", nullopt, nullopt, "fr_CA"},
        {"zh-Hans", nullopt, "en_GB", "zh-Hans_GB"},
        {"zh-Hant-TW", nullopt, nullopt, "zh-Hant_TW"},
        {"es-419", nullopt, nullopt, "es_419"},
        // The current identifier's keywords stay.
        {"fr", nullopt, "en_US@rg=gbzzzz", "fr_US@rg=gbzzzz"},
        {"de", nullopt, "ja_JP@calendar=japanese", "de_JP@calendar=japanese"},
        // A given locale is checked and written as a region format, and the
        // current one isn't looked at.
        {"fr", "fr_FR@calendar=gregorian", "en_US@rg=gbzzzz", "fr_FR"},
        {"fr", " de-ch ", "en_US", "de_CH"},
        {"zh-Hant", "zh-Hant-TW", nullopt, "zh-Hant_TW"},
        {"es", "es_419", "en_US", "es_419"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.locale.value_or("-") + " " + c.current.value_or("-"));
        EXPECT_EQ(DeviceLanguage::appleLocale(c.language, c.locale, c.current), c.answer);
    }
    // A locale that can't be read is refused even though a usable current one is at hand. Falling
    // back would hide the mistake from the caller.
    EXPECT_EQ(localeRefusal([] { DeviceLanguage::appleLocale("fr", "fr FR", "en_US"); }),
              "locale \"fr FR\" isn't a region format: give one such as fr_FR, en_GB or ja_JP");
}

// Spaces around the input are trimmed, case and separator are put right, and keywords after "@"
// are dropped, so "en_GB@rg=uszzzz" comes out as "en_GB".
TEST(DeviceLanguage, RegionFormatsAreCheckedAndWrittenOneWay) {
    const std::pair<const char*, const char*> accepted[] = {
        {"fr_FR", "fr_FR"},         {"fr-fr", "fr_FR"},        {"  ja_JP\t", "ja_JP"},
        {"zh-Hans_CN", "zh-Hans_CN"}, {"en_GB@rg=uszzzz", "en_GB"}, {"es_419", "es_419"},
    };
    for (const auto& [locale, written] : accepted) EXPECT_EQ(DeviceLanguage::localeIdentifier(locale), written) << locale;

    // There are two refusals. This one is for input of the wrong shape: blank, with a space or
    // other stray character inside, or with no language before the "@".
    const std::string notAFormat = "\" isn't a region format: give one such as fr_FR, en_GB or ja_JP";
    // This one is for input of the right shape that names an unknown language or region, or no
    // region at all: "fr" is a good language tag but not a region format.
    const std::string unknown =
        "\" isn't a region format Tolvane knows: give a language and a region, such as fr_FR, en_GB or ja_JP";
    const std::pair<const char*, std::string> refused[] = {
        {"", notAFormat},          {"   ", notAFormat},     {"fr FR", notAFormat},
        {"fr_FR;x", notAFormat},   {"@rg=gbzzzz", notAFormat}, {"fr_FR\xC3\xA9", notAFormat},
        {"fr", unknown},           {"xq_FR", unknown},      {"fr_QQ", unknown},
        {"fr_999", unknown},       {"123_FR", unknown},
    };
    // The message quotes the input as it was given, before trimming, so three spaces appear as
    // three spaces between the quotes.
    for (const auto& row : refused)
        EXPECT_EQ(localeRefusal([&] { DeviceLanguage::localeIdentifier(row.first); }),
                  "locale \"" + std::string(row.first) + row.second);
}

// Refused tags carry the same error code as refused locales; only the message tells which argument
// was wrong.
template <class F>
std::string tagRefusal(F&& call) {
    return testing::refusalMessage(std::forward<F>(call), ToolErrorCode::invalidArguments);
}

// Where ICU's answer could differ from another locale library's, the
// answer is pinned here: "iw" and "in" become he and id, "no" stays (it is
// not made nb), a POSIX variant is written as ICU's -u-va-posix.
TEST(DeviceLanguage, LanguageTagsAreCheckedAndMadeCanonical) {
    // The canonical form has a lower-case language, a capitalised script, an upper-case region and
    // hyphens between them: "zh_Hant_TW" becomes "zh-Hant-TW". Tabs and newlines around the tag
    // are trimmed like spaces.
    const std::pair<const char*, const char*> accepted[] = {
        {" fr ", "fr"},          {"fr_CA", "fr-CA"},         {"pt_BR", "pt-BR"},
        {"PT-br", "pt-BR"},      {"zh-hans", "zh-Hans"},     {"zh_Hant_TW", "zh-Hant-TW"},
        {"es-419", "es-419"},    {"sr-latn", "sr-Latn"},     {"\tja\n", "ja"},
        {"iw", "he"},            {"in", "id"},               {"no", "no"},
        {"nb", "nb"},            {"en-US-POSIX", "en-US-u-va-posix"}, {"fil", "fil"},
    };
    for (const auto& [tag, canonical] : accepted) EXPECT_EQ(DeviceLanguage::languageTag(tag), canonical) << tag;

    const std::string notATag = "\" isn't a language tag: give one such as fr, pt-BR, zh-Hans or ja";
    const std::string unknown = "\" isn't a language Tolvane knows: give a tag such as fr, pt-BR, zh-Hans or ja";
    // Marks the length limit. Forty letters pass the check of the shape and are refused as an
    // unknown language; one letter more is refused as no tag at all.
    const std::string longest(40, 'a');
    // Shape is checked before the language, and the language before the region, so each tag gets
    // the message for the first thing wrong with it. The word with a cedilla is written as two
    // literals because the "a" after the escape is a hex digit and would be read as part of it.
    const std::pair<std::string, std::string> refused[] = {
        {"", notATag},
        {" \t ", notATag},
        {longest + "b", notATag},
        {"fr FR", notATag},
        {"fr.FR", notATag},
        {"fr@rg=gbzzzz", notATag},
        {"fran\xC3\xA7" "ais", notATag},
        {"-fr", unknown},
        {"fr-", unknown},  // ICU can't read it whole: it reaches no device
        {"fr--CA", unknown},
        {"123", unknown},
        {longest, unknown},
        {"ENGLISH", unknown},
        {"French", unknown},
        {"xq", unknown},
        {"und", unknown},
        {"x-private", unknown},
        {"fr-QQ", "\" names no region Tolvane knows (QQ): give a tag such as fr, fr-CA or pt-BR"},
        {"fr_999", "\" names no region Tolvane knows (999): give a tag such as fr, fr-CA or pt-BR"},
        {"en-UK", "\" names no region Tolvane knows (UK): give a tag such as fr, fr-CA or pt-BR"},
    };
    // The expected endings begin with the closing quote, which lets the region message carry a
    // different code in each row. The tag is quoted untrimmed here too.
    for (const auto& [tag, text] : refused)
        EXPECT_EQ(tagRefusal([&] { DeviceLanguage::languageTag(tag); }), "language \"" + tag + text) << tag;
}

// A region in the tag wins over the locale's: "pt_BR" with "pt_PT" stays "pt-BR". Otherwise only
// the locale's region is taken, so "fr" with "en_GB@rg=uszzzz" gives "fr-GB", without the locale's
// language or its keyword.
TEST(DeviceLanguage, AndroidTagsTakeTheRegionOfTheLocaleOnlyWhenTheTagHasNone) {
    struct Case {
        const char* language;
        std::optional<std::string> locale;
        const char* tag;
    };
    const Case cases[] = {
        {"fr", nullopt, "fr"},           {"fr", "fr_CA", "fr-CA"},       {"fr", "en_GB@rg=uszzzz", "fr-GB"},
        {"fr-FR", "fr_CA", "fr-FR"},     {"zh-Hans", "zh_CN", "zh-Hans-CN"}, {"es", "es_419", "es-419"},
        {"fr_FR", nullopt, "fr-FR"},     {"zh_Hans", "zh_TW", "zh-Hans-TW"}, {"pt_BR", "pt_PT", "pt-BR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceLanguage::androidTag(c.language, c.locale), c.tag) << c.language << " " << c.locale.value_or("-");
    // The tag has no region, so the locale is needed and must name one. The next check passes the
    // same locale with a tag that has its own region, and there it does no harm.
    EXPECT_EQ(localeRefusal([] { DeviceLanguage::androidTag("fr", "fr"); }),
              "locale \"fr\" isn't a region format Tolvane knows: give a language and a region, such as fr_FR, en_GB "
              "or ja_JP");
    EXPECT_EQ(DeviceLanguage::androidTag("fr-CA", "fr"), "fr-CA") << "a tag with a region never looks at the locale";
}

// The answer is the entry as the list spells it, not the tag that was asked for: "fr-CA" finds
// "FR". Both tables below use this type, and in the second one the language field holds a locale.
TEST(DeviceLanguage, ListedEntriesAreFoundInTheDevicesOwnSpelling) {
    struct Case {
        const char* language;
        Strings list;
        std::optional<std::string> entry;
    };
    // The search goes from the exact tag to language with script to the bare language. It doesn't
    // cross to another region or script: "pt-BR" passes over "pt-PT" and takes "pt", and "zh-Hant"
    // finds nothing beside "zh-Hans".
    const Case languages[] = {
        {"zh-Hans-CN", {"en", "zh-hans"}, "zh-hans"},      // the tag's language and script
        {"zh-Hans-CN", {"zh", "zh-Hans-CN"}, "zh-Hans-CN"},  // the tag itself comes first
        {"fr-CA", {"en", "FR"}, "FR"},                      // the bare language
        {"pt-BR", {"pt-PT", "pt"}, "pt"},
        {"de", {"en", "fr"}, nullopt},
        {"zh-Hant", {"zh-Hans", "en"}, nullopt},
    };
    for (const auto& c : languages)
        EXPECT_EQ(DeviceLanguage::listed(c.language, c.list), c.entry) << c.language;

    // Language and region must both match, so "de_DE" doesn't settle for "de_AT". A script may be
    // missing from the entry, but an entry that has it is preferred. Without a region nothing
    // matches, even when the list holds the very same text.
    const Case locales[] = {
        {"fr_CA", {"fr_FR", "fr_CA"}, "fr_CA"},
        {"fr-FR", {"en_US", "fr_fr"}, "fr_fr"},
        {"zh-Hans_CN", {"zh_CN"}, "zh_CN"},
        {"zh-Hans_CN", {"zh-Hans_CN", "zh_CN"}, "zh-Hans_CN"},
        {"fr", {"fr", "fr_FR"}, nullopt},  // no region
        {"de_DE", {"de_AT"}, nullopt},
    };
    for (const auto& c : locales)
        EXPECT_EQ(DeviceLanguage::listedLocale(c.language, c.list), c.entry) << c.language;
}

TEST(DeviceLanguage, AlternativesAreTheSameLanguagesSortedAndCut) {
    // Five of these seven are French, in mixed order and case. Sorting puts capitals before small
    // letters, so "FR-lu" comes first, and the limit cuts after sorting: a limit of 2 leaves
    // "FR-lu" and "fr".
    const Strings offered{"fr-CA", "en", "fr", "fr-CH", "de", "fr-BE", "FR-lu"};
    EXPECT_EQ(DeviceLanguage::alternatives("fr-FR", offered, 12), (Strings{"FR-lu", "fr", "fr-BE", "fr-CA", "fr-CH"}));
    EXPECT_EQ(DeviceLanguage::alternatives("fr", offered, 2), (Strings{"FR-lu", "fr"}));
    EXPECT_EQ(DeviceLanguage::alternatives("fr", offered, 0), Strings{});
    EXPECT_EQ(DeviceLanguage::alternatives("ja", offered, 12), Strings{});
}

TEST(DeviceLanguage, LikelyLocalesTitlesAndWhatADeviceShows) {
    // A region in the tag is kept, otherwise the likely one is added. The script helps to choose
    // it but isn't written: "zh-Hans" gives "zh_CN" and "zh-Hant" gives "zh_TW".
    const std::pair<const char*, std::optional<std::string>> likely[] = {
        {"fr", "fr_FR"},   {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}, {"pt", "pt_BR"}, {"en", "en_US"},
        {"sr-Latn", "sr_RS"}, {"es-419", "es_419"}, {"fr-CA", "fr_CA"}, {"qaa", nullopt}, {"", nullopt},
    };
    for (const auto& [tag, locale] : likely) EXPECT_EQ(DeviceLanguage::likelyLocale(tag), locale) << tag;

    // ICU's English names; another library may write "Chinese, Simplified".
    const std::pair<const char*, const char*> titles[] = {
        {"fr", "French (fr)"},
        {"pt-BR", "Portuguese (Brazil) (pt-BR)"},
        {"zh-Hans", "Chinese (Simplified) (zh-Hans)"},
        {"he", "Hebrew (he)"},
        {"nb", "Norwegian Bokm\xC3\xA5l (nb)"},
        {"qaa", "qaa"},  // the data has no name for it
    };
    // The tag follows the name in parentheses. A tag without a name is shown bare, not as "qaa
    // (qaa)".
    for (const auto& [tag, title] : titles) EXPECT_EQ(DeviceLanguage::title(tag), title) << tag;

    struct Shows {
        const char* language;
        std::optional<std::string> first;
        bool shows;
    };
    // Case, separator and old codes don't matter, so "iw" counts as "he". A regional form does: a
    // device set to "fr-FR" doesn't show plain "fr". With no first language known the answer is
    // false.
    const Shows shows[] = {
        {"fr", nullopt, false}, {"fr", "fr", true},     {"pt-BR", "pt_br", true}, {"fr", "fr-FR", false},
        {"he", "iw", true},     {"zh-Hans", "zh-Hant", false},
    };
    for (const auto& c : shows)
        EXPECT_EQ(DeviceLanguage::shows(c.language, c.first), c.shows) << c.language << " " << c.first.value_or("-");

    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ((DeviceLanguage{{"de", "en"}, nullopt, false}.primary()), "de");
    // The stored locale doesn't stand in for an empty language list, although "de_DE" names a
    // language.
    EXPECT_EQ((DeviceLanguage{{}, "de_DE", false}.primary()), nullopt);
}

TEST(LocaleServices, CanonicalIdentifiersAndParts) {
    // Unlike DeviceLanguage::languageTag, this refuses nothing: text that can't be read as a tag
    // comes back unchanged.
    const std::pair<const char*, const char*> canonical[] = {
        {"en_GB", "en-GB"}, {"EN-gb", "en-GB"},   {"zh_hans_cn", "zh-Hans-CN"}, {"fr", "fr"},
        {"es_419", "es-419"}, {"pt-br", "pt-BR"}, {"not a tag", "not a tag"},  {"", ""},
    };
    for (const auto& [tag, form] : canonical)
        EXPECT_EQ(LocaleServices::canonicalLanguageIdentifier(tag), form) << tag;

    struct Same {
        const char* a;
        const char* b;
        bool same;
    };
    const Same pairs[] = {
        {"en_GB", "en-GB", true},   {"EN-gb", "en-GB", true},      {"zh_hans", "zh-Hans", true},
        {"es_419", "es-419", true}, {"sr_latn_rs", "sr-Latn-RS", true}, {"fr", "fr-FR", false},
        {"pt-BR", "pt-PT", false},  {"zh-Hans", "zh-Hant", false}, {"de", "", false},
    };
    // Each pair is tried both ways round, as the answer must not depend on which tag comes first.
    for (const auto& p : pairs) {
        EXPECT_EQ(LocaleServices::sameLanguage(p.a, p.b), p.same) << p.a << " " << p.b;
        EXPECT_EQ(LocaleServices::sameLanguage(p.b, p.a), p.same) << p.b << " " << p.a;
    }

    using Parts = LocaleServices::LanguageComponents;
    // Parts come back in canonical case, whichever separator was used. The digits in "es-419" are
    // a region, not a script.
    const std::pair<const char*, Parts> parts[] = {
        {"fr", {"fr", nullopt, nullopt}},
        {"zh-Hans_CN", {"zh", "Hans", "CN"}},
        {"PT_br", {"pt", nullopt, "BR"}},
        {"sr-Latn", {"sr", "Latn", nullopt}},
        {"es-419", {"es", nullopt, "419"}},
        {"", {nullopt, nullopt, nullopt}},
    };
    for (const auto& [identifier, expected] : parts)
        EXPECT_EQ(LocaleServices::components(identifier), expected) << identifier;

    // The script a tag names wins over the one its language usually takes.
    const std::pair<const char*, std::optional<std::string>> scripts[] = {
        {"ja_JP", "Jpan"}, {"zh_Hans", "Hans"}, {"sr-Latn", "Latn"}, {"ru", "Cyrl"}, {"fr_FR", "Latn"}, {"", nullopt},
    };
    // Where the identifier names no script, the usual one of its language is given: "ja_JP" gives
    // "Jpan" and "ru" gives "Cyrl".
    for (const auto& [identifier, expected] : scripts)
        EXPECT_EQ(LocaleServices::writtenScript(identifier), expected) << identifier;

    // Codes must already be in their usual case: "FR" is no language here and "us" below is no
    // region, so a caller has to bring a code into canonical form first.
    for (const char* code : {"fr", "en", "fil", "yue"}) EXPECT_TRUE(LocaleServices::isISOLanguage(code)) << code;
    for (const char* code : {"", "xq", "FR", "french"}) EXPECT_FALSE(LocaleServices::isISOLanguage(code)) << code;
    // Area numbers such as 419 and 001 count as regions too. Three digits alone aren't enough, as
    // 999 is refused below.
    for (const char* code : {"US", "FR", "419", "001"}) EXPECT_TRUE(LocaleServices::isISORegion(code)) << code;
    for (const char* code : {"", "us", "QQ", "999", "41", "4190", "U1"})
        EXPECT_FALSE(LocaleServices::isISORegion(code)) << code;
}

}  // namespace
}  // namespace tolvane
