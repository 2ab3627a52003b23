#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "typing/KeyboardInputMode.h"

using namespace tolvane;

TEST(KeyboardInputMode, LooksUpExactIdentifiersOnly) {
    struct Case {
        const char* mode;
        std::optional<std::string_view> layout;
    };
    const Case cases[] = {
        {"en_US", "US"},
        {"en_us", std::nullopt},
        {"en-US", std::nullopt},
        {"en_US@sw=QWERTY;hw=Automatic", std::nullopt},
        {"en", std::nullopt},
        {"ja_JP-Kana", "ABC"},
        {"ja_JP-Romaji", "ABC"},
        {"ja_JP", std::nullopt},
        {"ar", "Arabic"},
        {"ar-Translit", "Transliteration-ar"},
        {"th_TH", "Thai"},
        {"th_TH-24Key", "Thai"},
        {"zh_Hant-Zhuyin", "Zhuyin Bopomofo"},
        {"zh_TW", "Zhuyin Bopomofo"},
        {"acf_MQ", "Martinican-Creole"},
        {"zu", "Group-Latin"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyboardInputMode::automaticLayout(c.mode), c.layout) << c.mode;
}

TEST(KeyboardInputMode, TableHasItsFullShape) {
    // The table is copied by hand; its shape catches a dropped or doubled row.
    auto list = KeyboardInputMode::automaticLayoutList();
    EXPECT_EQ(list.size(), 270u);
    EXPECT_EQ(KeyboardInputMode::automaticLayouts().size(), 270u);  // no key twice
    std::set<std::string_view> values;
    int latin = 0, twoLetter = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        values.insert(list[i].second);
        if (list[i].second == "Group-Latin") ++latin;
        auto lang = list[i].first.substr(0, list[i].first.find_first_of("_-"));
        if (lang.size() == 2) ++twoLetter;
        if (i > 0) {
            EXPECT_LT(list[i - 1].first, list[i].first);
        }
    }
    EXPECT_EQ(values.size(), 189u);
    EXPECT_EQ(latin, 58);
    EXPECT_EQ(twoLetter, 177);
}

TEST(KeyboardInputMode, ParsesModeAndHardwareOfAnIdentifier) {
    struct Case {
        const char* identifier;
        std::optional<KeyboardInputMode> parsed;
    };
    const auto mode = [](const char* m, std::optional<std::string> hw = std::nullopt) {
        return std::optional<KeyboardInputMode>(KeyboardInputMode{m, std::move(hw)});
    };
    const Case cases[] = {
        {"en_US@sw=QWERTY;hw=Automatic", mode("en_US")},
        {"de_DE@sw=QWERTZ-German;hw=German", mode("de_DE", "German")},
        {"ja_JP-Kana@sw=Kana;hw=US", mode("ja_JP-Kana", "US")},
        // The last hw= item wins, and Automatic names no layout.
        {"de_DE@hw=German;hw=French", mode("de_DE", "French")},
        {"de_DE@hw=German;hw=Automatic", mode("de_DE")},
        {"de_DE@;;hw=German;;", mode("de_DE", "German")},
        {"de_DE@sw=QWERTZ;HW=German;xhw=German", mode("de_DE")},
        // hw= with nothing after it names a layout that has no name.
        {"en_US@hw=", mode("en_US", "")},
        {"dictation", mode("dictation")},
        {"emoji@sw=Emoji", mode("emoji")},
        {"en_US@", mode("en_US")},
        // Leading at signs are passed over; the settings end at the next one.
        {"@en_US", mode("en_US")},
        {"@@de_DE@hw=German", mode("de_DE", "German")},
        {"de_DE@@hw=German", mode("de_DE")},
        {"@", std::nullopt},
        {"@@@", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyboardInputMode::parse(c.identifier), c.parsed) << c.identifier;
}

TEST(KeyboardInputMode, DictationAndEmojiTypeNoText) {
    const std::pair<const char*, bool> cases[] = {
        {"dictation", false}, {"emoji", false},     {"emoji_Animoji", false},
        {"en_US", true},      {"Dictation", true},  {"dictation_US", true},
    };
    for (const auto& [mode, types] : cases) EXPECT_EQ((KeyboardInputMode{mode, std::nullopt}.typesText()), types) << mode;
}

TEST(KeyboardInputMode, ConvertsByTransliteratingSuffixOrByScript) {
    const std::pair<const char*, bool> cases[] = {
        {"hi-Translit", true},   {"vi_VN-Telex", true},    {"vi_VN-VNI", true},    {"vi_VN-VIQR", true},
        {"crk-Translit", true},  // a Latin-script language, converted all the same
        {"zh_Hans-Pinyin", true},  {"ja_JP-Kana", true},   {"ja_JP-Romaji", true}, {"th_TH-24Key", true},
        {"ru_RU", true},         {"sr_Cyrl", true},        {"ko_KR", true},        {"ta", true},
        {"zh_TW", true},         {"yue_Hant-Cangjie", true},
        {"fr_FR", false},        {"en_US", false},         {"sr_Latn", false},     {"ar_Latn", false},
        {"id_ID", false},        {"de_DE-Translitx", false}, {"de_DE-translit", false},
        // No language, or a language with no known script.
        {"", false},             {"_US", false},           {"xx", false},          {"emoji", false},
    };
    for (const auto& [mode, converts] : cases) EXPECT_EQ(KeyboardInputMode::converts(mode), converts) << mode;
}

TEST(KeyboardInputMode, NamesTheLanguageInEnglishOrElseTheMode) {
    const std::pair<const char*, const char*> cases[] = {
        {"ja_JP-Kana", "Japanese"},       {"ru_RU", "Russian"},    {"zh_Hans-Pinyin", "Chinese"},
        {"yue_Hant-Cangjie", "Cantonese"}, {"hi-Translit", "Hindi"}, {"de_DE", "German"},
        {"emoji", "emoji"},               {"dictation", "dictation"}, {"xx_YY", "xx_YY"},
        {"_US", "_US"},
    };
    for (const auto& [mode, name] : cases) EXPECT_EQ((KeyboardInputMode{mode, std::nullopt}.name()), name) << mode;
}

TEST(KeyboardInputMode, PrefersTheFirstLanguageWithItsOrTheLocalesRegion) {
    struct Case {
        std::vector<std::string> languages;
        std::optional<std::string> locale;
        std::optional<std::string> mode;
    };
    const Case cases[] = {
        {{"fr-CA", "en-US"}, std::nullopt, "fr_CA"},
        {{"fr-CA"}, "de_DE", "fr_CA"},          // the language's own region first
        {{"en"}, "en_GB", "en_GB"},
        {{"sw"}, std::nullopt, "sw"},
        {{"es-419"}, std::nullopt, "es_419"},
        {{"zh-Hans-CN"}, std::nullopt, "zh_CN"},
        {{"de"}, "de_CH", "de_CH"},
        {{"af"}, "af_ZA", "af"},                 // only the language is in the table
        {{"fr"}, "en_US", "fr_US"},              // neither is: the first candidate
        {{"en"}, std::nullopt, "en"},
        {{}, "en_US", std::nullopt},
        {{""}, "en_US", std::nullopt},
    };
    for (const auto& c : cases) {
        auto preferred = KeyboardInputMode::preferred(c.languages, c.locale);
        std::optional<std::string> mode;
        if (preferred) {
            EXPECT_EQ(preferred->hardware, std::nullopt);
            mode = preferred->mode;
        }
        EXPECT_EQ(mode, c.mode) << (c.languages.empty() ? "(none)" : c.languages.front());
    }
}

TEST(KeyboardInputMode, KeysGoThroughANamedLatinLayoutOnly) {
    using Kind = KeyboardInputMode::Keys::Kind;
    struct Case {
        const char* identifier;
        Kind kind;
        const char* layout;
    };
    const Case cases[] = {
        {"en_US@sw=QWERTY;hw=Automatic", Kind::layout, "US"},
        {"de_DE@sw=QWERTZ-German;hw=Automatic", Kind::layout, "German"},
        {"fr_FR@sw=AZERTY;hw=Automatic", Kind::layout, "French"},
        {"en_US@sw=QWERTY;hw=German", Kind::layout, "German"},  // the setting over the table
        {"en_AU", Kind::layout, "US"},                          // Australian
        {"es_MX-Foo", Kind::layout, "LatinAmerican"},           // the part before the hyphen
        {"id_ID", Kind::someLatinLayout, ""},
        {"sw@hw=Automatic", Kind::someLatinLayout, ""},
        {"zh_Hans-Pinyin", Kind::other, ""},  // Group-Latin in the table, but it converts
        {"ja_JP-Kana@sw=Kana;hw=US", Kind::other, ""},
        {"ru_RU", Kind::other, ""},           // Russian: not in the catalogue
        {"en_US@hw=Russian", Kind::other, ""},
        {"en_US@hw=", Kind::other, ""},
        {"xx_YY", Kind::other, ""},           // no layout at all
        {"emoji@sw=Emoji;hw=US", Kind::other, ""},
        {"dictation", Kind::other, ""},
    };
    for (const auto& c : cases) {
        auto mode = KeyboardInputMode::parse(c.identifier);
        ASSERT_TRUE(mode) << c.identifier;
        auto keys = mode->keys();
        EXPECT_EQ(keys.kind, c.kind) << c.identifier;
        EXPECT_EQ(keys.layout ? keys.layout->id() : "", c.layout) << c.identifier;
    }
}
