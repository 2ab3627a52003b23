/*
 * Works out which keys type the letters of a device's input mode. An identifier is parsed into a
 * mode and an optional hardware layout name; when the identifier names no layout, a constant table
 * keyed by mode supplies one. That name then becomes a KeyboardLayout, which counts only if it
 * types Latin letters and the mode doesn't convert what is typed. A mode can also be guessed from
 * a device's languages and locale, and it goes through the same parser and table. The one shared
 * piece of state is a lookup map built from the constant table, and it doesn't change after that.
 */
#include "typing/KeyboardInputMode.h"

#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

#include "devices/LocaleServices.h"

namespace tolvane {
namespace {

// Input mode (without its "@" settings) → the hardware layout its "Automatic"
// setting stands for; in ascending byte order of the mode.
constexpr std::array<std::pair<std::string_view, std::string_view>, 270> kAutomaticLayouts{{
    {"acf_MQ", "Martinican-Creole"},
    {"af", "Group-Latin"},
    {"ain", "Group-Latin"},
    {"ak", "Akan"},
    {"alq", "Algonquin"},
    {"am", "Geez-QWERTY"},
    {"apw", "Apache"},
    {"ar", "Arabic"},
    {"ar-Translit", "Transliteration-ar"},
    {"ar_EG", "Arabic"},
    {"ar_Latn", "Group-Latin"},
    {"ars", "Arabic"},
    {"as", "Assamese"},
    {"atj", "Group-Latin"},
    {"az_Latn", "Azeri"},
    {"be", "Byelorussian"},
    {"bg_BG", "Bulgarian"},
    {"bla", "Group-Latin"},
    {"bla_Cans", "Blackfoot"},
    {"bn", "Bangla"},
    {"bn-Translit", "Transliteration-bn"},
    {"bn_Latn", "Group-Latin"},
    {"bo", "Tibetan-QWERTY"},
    {"brx", "Bodo"},
    {"ca_ES", "Spanish - ISO"},
    {"cay", "Cayuga"},
    {"cho", "Choctaw"},
    {"chr", "Cherokee-QWERTY"},
    {"cic", "Chickasaw"},
    {"ckb", "Kurdish-Sorani"},
    {"clc", "Chilcotin"},
    {"com", "Comanche"},
    {"crj-Translit", "Group-Latin"},
    {"crk-Translit", "Group-Latin"},
    {"crl-Translit", "Group-Latin"},
    {"crm-Translit", "Group-Latin"},
    {"crx", "Carrier-Latin"},
    {"crx_Cans", "Carrier-Syllabics"},
    {"cs_CZ", "Czech"},
    {"cst", "Chochenyo"},
    {"csw-Translit", "Group-Latin"},
    {"cv", "Chuvash"},
    {"cwd-Translit", "Group-Latin"},
    {"cy_GB", "Welsh"},
    {"da_DK", "Danish"},
    {"de_AT", "German"},
    {"de_CH", "Swiss German"},
    {"de_DE", "German"},
    {"den", "Slavey-Latin"},
    {"den_Cans", "Slavey-Syllabics"},
    {"dgr", "Dogrib"},
    {"doi_Deva", "Dogri"},
    {"dv", "Dhivehi-QWERTY"},
    {"dz", "Dzongkha"},
    {"el_GR", "Greek"},
    {"en_AU", "Australian"},
    {"en_CA", "Canadian"},
    {"en_GB", "British"},
    {"en_IN", "ABC-India"},
    {"en_JP", "Group-Latin"},
    {"en_NZ", "NewZealand"},
    {"en_PH", "Group-Latin"},
    {"en_SG", "Group-Latin"},
    {"en_US", "US"},
    {"en_ZA", "Group-Latin"},
    {"eo", "Group-Latin"},
    {"es_419", "Latin American"},
    {"es_ES", "Spanish - ISO"},
    {"es_MX", "Latin American"},
    {"et_EE", "Estonian"},
    {"eu_ES", "Spanish - ISO"},
    {"eu_FR", "French"},
    {"fa", "Persian-ISIRI 2901"},
    {"fa_AF", "Afghan Dari"},
    {"ff_Adlm", "Adlam-QWERTY"},
    {"fi_FI", "Finnish"},
    {"fla", "Salish-QWERTY"},
    {"fo", "Faroese"},
    {"fr_BE", "Belgian"},
    {"fr_CA", "Canadian - CSA"},
    {"fr_CH", "Swiss French"},
    {"fr_FR", "French"},
    {"ga_IE", "Irish Extended"},
    {"gcf", "Guadeloupean-Creole"},
    {"gl_ES", "Spanish - ISO"},
    {"gn", "Guarani"},
    {"gu", "Gujarati"},
    {"gu-Translit", "Transliteration-gu"},
    {"gu_Latn", "Group-Latin"},
    {"gwi", "Gwichin"},
    {"ha", "Hausa"},
    {"hai", "Group-Latin"},
    {"haw", "Hawaiian"},
    {"hch", "Wixarika"},
    {"he_IL", "Hebrew"},
    {"hi", "Devanagari"},
    {"hi-Translit", "Transliteration-hi"},
    {"hi_Latn", "Group-Latin"},
    {"hmn_Hmng", "Pahawh-Hmong"},
    {"hr_HR", "Croatian-PC"},
    {"ht", "Haitian-Creole"},
    {"hu_HU", "Hungarian"},
    {"hur", "Halkomelem-Musqueam"},
    {"hy", "Armenian-HM QWERTY"},
    {"id_ID", "Group-Latin"},
    {"ig", "Igbo"},
    {"ii", "Group-Latin"},
    {"inh", "Ingush"},
    {"is_IS", "Icelandic"},
    {"isc", "Latin American"},
    {"it_IT", "Italian - Pro"},
    {"iu", "Inuktitut-QWERTY"},
    {"iu_Latn", "Group-Latin"},
    {"ja_JP-Kana", "ABC"},
    {"ja_JP-Romaji", "ABC"},
    {"ka", "Georgian-QWERTY"},
    {"kab_Latn", "Kabyle-AZERTY"},
    {"kgp", "Kaingang"},
    {"kio", "Kiowa"},
    {"kk_Cyrl", "Kazakh"},
    {"kl", "Group-Latin"},
    {"km", "Khmer"},
    {"kn", "Kannada"},
    {"kn-Translit", "Group-Latin"},
    {"ko_KR", "2SetHangul"},
    {"kok_Deva", "Konkani"},
    {"ks_Arab", "Urdu"},
    {"ks_Deva", "Kashmiri-Devanagari"},
    {"ku_Latn", "Kurdish-Kurmanji"},
    {"kut", "Kutenai"},
    {"ky_Cyrl", "Kyrgyz-Cyrillic"},
    {"lb", "Swiss French"},
    {"lil", "Lillooet"},
    {"lo", "Lao"},
    {"lt_LT", "Lithuanian"},
    {"lut", "Lushootseed"},
    {"lv_LV", "Latvian"},
    {"mai", "Maithili"},
    {"mg", "Group-Latin"},
    {"mi", "Maori"},
    {"mic", "Mikmaw"},
    {"mid", "Mandaic-QWERTY"},
    {"mk_MK", "Macedonian"},
    {"ml", "Malayalam"},
    {"ml-Translit", "Group-Latin"},
    {"mn", "Mongolian-Cyrillic"},
    {"mni_Beng", "Manipuri-Bengali"},
    {"mni_Mtei", "Manipuri-MeeteiMayek"},
    {"moe", "Group-Latin"},
    {"moh", "Group-Latin"},
    {"mr", "Marathi"},
    {"mr-Translit", "Transliteration-mr"},
    {"mr_Latn", "Group-Latin"},
    {"ms_Arab", "Jawi-QWERTY"},
    {"ms_MY", "Group-Latin"},
    {"mt", "Maltese"},
    {"mus", "Mvskoke"},
    {"my", "Myanmar"},
    {"nb_NO", "Norwegian"},
    {"ne", "Nepali-IS16350"},
    {"nez", "Nez Perce"},
    {"nl_BE", "Belgian"},
    {"nl_NL", "Dutch"},
    {"nn", "Norwegian"},
    {"nqo", "NKo"},
    {"nsk_Latn", "Group-Latin"},
    {"nv", "Navajo"},
    {"ojs", "Oji-Cree"},
    {"ojs_Latn", "Group-Latin"},
    {"oka", "Syilx"},
    {"one", "Oneida"},
    {"or", "Oriya"},
    {"osa", "Osage-QWERTY"},
    {"pa", "Gurmukhi"},
    {"pa-Translit", "Transliteration-pa"},
    {"pa_Latn", "Group-Latin"},
    {"pl_PL", "Polish Pro"},
    {"pqm", "Wolastoqey"},
    {"ps", "Afghan Pashto"},
    {"pt_BR", "Brazilian - Pro"},
    {"pt_PT", "Portuguese"},
    {"rej_Rjng", "Rejang-QWERTY"},
    {"rhg", "Hanifi-Rohingya-QWERTY"},
    {"rm", "Swiss German"},
    {"rn", "Group-Latin"},
    {"ro_RO", "Romanian"},
    {"ru_RU", "Russian"},
    {"rw", "Group-Latin"},
    {"sa", "Sanskrit"},
    {"sah", "Yakut"},
    {"sat_Deva", "Santali-Devanagari"},
    {"sat_Olck", "Santali-OlChiki"},
    {"sd", "Sindhi"},
    {"sd_Deva", "Sindhi-Devanagari"},
    {"se", "Northern Sami"},
    {"sek", "Sekani"},
    {"shp", "Latin American"},
    {"shs", "Shuswap"},
    {"si", "Sinhala"},
    {"sjd", "Kildin Sami"},
    {"sje", "Pite Sami"},
    {"sju", "Ume Sami"},
    {"sjw", "Shawnee"},
    {"sk_SK", "Slovak"},
    {"sl_SI", "Slovenian"},
    {"sm", "Samoan"},
    {"sma", "Southern Sami"},
    {"smj", "Julev Sami"},
    {"smn", "Inari Sami"},
    {"sms", "Skolt Sami"},
    {"sq", "Albanian"},
    {"squ", "Squamish"},
    {"sr_Cyrl", "Serbian"},
    {"sr_Latn", "Serbian-Latin"},
    {"srs", "Tsuutina"},
    {"sv_SE", "Swedish - Pro"},
    {"sw", "Group-Latin"},
    {"syr", "Syriac-QWERTY"},
    {"ta", "ABC"},
    {"ta-Translit", "Group-Latin"},
    {"ta_Latn", "Group-Latin"},
    {"tce", "Tutchone"},
    {"te", "Telugu"},
    {"te-Translit", "Group-Latin"},
    {"te_Latn", "Group-Latin"},
    {"tg_Cyrl", "Tajik-Cyrillic"},
    {"th_TH", "Thai"},
    {"th_TH-24Key", "Thai"},
    {"thp", "Thompson"},
    {"ti", "Geez-QWERTY"},
    {"tk_Latn", "Turkmen"},
    {"tl_PH", "Group-Latin"},
    {"tl_Tglg", "Baybayin-QWERTY"},
    {"tli", "Group-Latin"},
    {"to", "Tongan"},
    {"tr_TR", "Turkish-QWERTY-PC"},
    {"ttm", "Tutchone"},
    {"tyv", "Tuvan"},
    {"ug", "Uyghur"},
    {"uk_UA", "Ukrainian-PC"},
    {"ur", "Urdu"},
    {"ur-Translit", "Transliteration-ur"},
    {"uz_Arab", "Afghan Uzbek"},
    {"uz_Cyrl", "Uzbek-Cyrillic"},
    {"uz_Latn", "US Extended"},
    {"vi_VN-Telex", "Group-Latin"},
    {"vi_VN-VIQR", "Group-Latin"},
    {"vi_VN-VNI", "Group-Latin"},
    {"xh", "Group-Latin"},
    {"yi", "Yiddish-QWERTY"},
    {"yo", "Yoruba"},
    {"yrl", "Nheengatu"},
    {"yue_Hant-Cangjie", "CangjieKeyboard"},
    {"yue_Hant-Phonetic", "Group-Latin"},
    {"yue_Hant-Sucheng", "CangjieKeyboard"},
    {"yue_Hant-Wubihua", "Group-Latin"},
    {"zgh_Tfng", "Tifinagh-AZERTY"},
    {"zh_CN", "Group-Latin"},
    {"zh_Hans-Pinyin", "Group-Latin"},
    {"zh_Hans-Shuangpin", "Group-Latin"},
    {"zh_Hans-Wubihua", "Group-Latin"},
    {"zh_Hans-Wubixing", "Group-Latin"},
    {"zh_Hant-Cangjie", "CangjieKeyboard"},
    {"zh_Hant-Pinyin", "Group-Latin"},
    {"zh_Hant-Shuangpin", "Group-Latin"},
    {"zh_Hant-Sucheng", "CangjieKeyboard"},
    {"zh_Hant-Wubihua", "Group-Latin"},
    {"zh_Hant-Zhuyin", "Zhuyin Bopomofo"},
    {"zh_TW", "Zhuyin Bopomofo"},
    {"zu", "Group-Latin"},
}};

// The parts of a locale identifier ("zh_Hans", "fr-CA"); empty when the
// identifier has none or ICU can't read it.
std::string languageOf(const std::string& identifier) {
    // A missing part becomes an empty string, so callers have a single case to test for.
    return LocaleServices::components(identifier).languageCode.value_or("");
}
std::string regionOf(const std::string& identifier) {
    return LocaleServices::components(identifier).region.value_or("");
}

// The mode's part before its first hyphen ("ja_JP" of "ja_JP-Kana").
std::string_view baseOf(std::string_view mode) { return mode.substr(0, mode.find('-')); }

// The pieces between separators, empty ones dropped; once `limit` pieces
// were taken, the rest is one last piece.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator,
                                                 std::size_t limit = std::string_view::npos) {
    // The pieces are views into the text passed in, so they must not outlive it.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The limit counts pieces cut off at a separator, so a limit of 1 can give two pieces:
    // "en_US@sw=QWERTY;hw=US" split at "@" yields "en_US" and "sw=QWERTY;hw=US".
    for (std::size_t at = 0; at < text.size() && pieces.size() < limit; ++at) {
        if (text[at] != separator) continue;
        // Leading or doubled separators leave nothing between them, so no piece is taken, and they
        // don't count towards the limit.
        if (at > start) pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // Takes both the text after the last separator and the remainder left when the limit ended the
    // loop. That remainder may still contain separators.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

// Settings other than "hw=" are read past and dropped, so two identifiers that differ only in
// their "sw=" part parse to equal modes.
std::optional<KeyboardInputMode> KeyboardInputMode::parse(std::string_view identifier) {
    const auto pieces = splitDroppingEmpty(identifier, '@', 1);
    if (pieces.empty()) return std::nullopt;
    KeyboardInputMode parsed{std::string(pieces[0]), std::nullopt};
    if (pieces.size() > 1) {
        constexpr std::string_view hw = "hw=";
        // When "hw=" occurs more than once, the last one wins.
        for (auto item : splitDroppingEmpty(pieces[1], ';'))
            if (item.starts_with(hw)) parsed.hardware = std::string(item.substr(hw.size()));
        // "Automatic" is stored as no layout at all, which sends hardwareName() to the table. It
        // also makes "en_US" and "en_US@sw=QWERTY;hw=Automatic" compare equal. The reset comes
        // after the loop so that it judges the setting that won.
        if (parsed.hardware == "Automatic") parsed.hardware.reset();
    }
    return parsed;
}

// The settings are already cut off here, so dictation can be compared whole, while any mode that
// begins with "emoji" counts as an emoji keyboard.
bool KeyboardInputMode::typesText() const { return mode != "dictation" && !mode.starts_with("emoji"); }

// Goes from the most specific source to the least: the explicit setting, the entry for the whole
// mode, then the entry for its base.
std::optional<std::string> KeyboardInputMode::hardwareName() const {
    if (hardware) return hardware;
    // The whole mode has to be tried before its base because the two can differ: "ar-Translit"
    // gives "Transliteration-ar", while "ar" gives "Arabic".
    if (auto name = automaticLayout(mode)) return std::string(*name);
    // Covers a suffix the table doesn't list: "ko_KR-x" isn't found, but "ko_KR" gives
    // "2SetHangul". For a mode without a hyphen this repeats the same lookup and fails again.
    if (auto name = automaticLayout(baseOf(mode))) return std::string(*name);
    return std::nullopt;
}

// Each test can only rule letters out, and whatever fails one of them ends as Kind::other.
// Kind::layout is therefore a promise that a to z each have an unmodified key on the layout
// returned.
KeyboardInputMode::Keys KeyboardInputMode::keys() const {
    // Conversion is tested before any layout, because a Latin layout says nothing about what the
    // mode makes of its letters. "vi_VN-Telex" stands for "Group-Latin" in the table, yet it must
    // answer none() and not someLatin().
    if (!typesText() || converts(mode)) return Keys::none();
    const auto name = hardwareName();
    if (!name) return Keys::none();
    // This value stands for a group and not for one layout, so it is answered before the lookup by
    // name.
    if (*name == "Group-Latin") return Keys::someLatin();
    auto layout = KeyboardLayout::namedOnIOS(*name);
    // A layout can be found and still be refused: one without an unmodified key for some letter
    // from a to z falls through to none().
    if (layout && layout->typesLatinLetters()) return Keys::of(std::move(*layout));
    return Keys::none();
}

std::string KeyboardInputMode::name() const {
    // Only the language code is passed on, so region, script and suffix don't show in the name:
    // "ja_JP-Kana" is looked up as "ja".
    const auto language = languageOf(std::string(baseOf(mode)));
    if (language.empty()) return mode;
    UChar named[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // The display locale is fixed to "en_US", so the result doesn't depend on the language of the
    // machine this runs on.
    const auto length = uloc_getDisplayLanguage(language.c_str(), "en_US", named, ULOC_FULLNAME_CAPACITY, &status);
    // ICU answers the code itself, with this warning, for a language it has no name for.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || status == U_STRING_NOT_TERMINATED_WARNING ||
        length <= 0)
        return mode;
    // toUTF8String appends to the string it is given, so this one has to start out empty.
    std::string english;
    icu::UnicodeString(named, length).toUTF8String(english);
    return english;
}

// The suffix can settle the question with yes; otherwise the script of the base decides. The
// settings must already be removed, because the suffix is compared whole.
bool KeyboardInputMode::converts(std::string_view mode) {
    if (const auto hyphen = mode.find('-'); hyphen != std::string_view::npos) {
        const auto suffix = mode.substr(hyphen + 1);
        // These suffixes are tested ahead of the script because the script can't reveal them:
        // Vietnamese is written in Latin letters, yet Telex, VNI and VIQR turn key sequences into
        // accented ones.
        if (suffix == "Translit" || suffix == "Telex" || suffix == "VNI" || suffix == "VIQR") return true;
    }
    const std::string base(baseOf(mode));
    // Without a language there is no script to ask for, and the mode counts as not converting.
    if (languageOf(base).empty()) return false;
    const auto script = LocaleServices::writtenScript(base).value_or("");
    // An unknown script isn't taken as proof of conversion. keys() still demands a layout with
    // Latin letters afterwards, unless the table says "Group-Latin".
    return !script.empty() && script != "Latn";
}

// Only the first language is looked at; a later one isn't tried when the first can't be read or
// has no table entry.
std::optional<KeyboardInputMode> KeyboardInputMode::preferred(const std::vector<std::string>& languages,
                                                              const std::optional<std::string>& locale) {
    if (languages.empty()) return std::nullopt;
    const auto& first = languages.front();
    const auto language = languageOf(first);
    if (language.empty()) return std::nullopt;
    auto region = regionOf(first);
    // The region in the language itself has priority, and the locale only fills a gap: "fr" with
    // locale "fr_CA" becomes "fr_CA", while "fr-FR" with the same locale stays "fr_FR".
    if (region.empty() && locale) region = regionOf(*locale);
    std::vector<std::string> candidates;
    // Joined with an underscore because the table's keys are written that way; "de-DE" would not
    // be found as it stands.
    if (!region.empty()) candidates.push_back(language + "_" + region);
    candidates.push_back(language);
    // The form with a region is tried first, then the bare language: "af-ZA" misses as "af_ZA" and
    // is found as "af".
    auto known = std::find_if(candidates.begin(), candidates.end(),
                              [](const std::string& candidate) { return automaticLayout(candidate).has_value(); });
    // With no match the most specific candidate is kept, so "fr-LU" gives the mode "fr_LU", for
    // which hardwareName() finds nothing. The list holds at least the language, so front() is
    // valid.
    return parse(known != candidates.end() ? *known : candidates.front());
}

const std::unordered_map<std::string_view, std::string_view>& KeyboardInputMode::automaticLayouts() {
    // Built on first use, once; read without a lock afterwards.
    static const std::unordered_map<std::string_view, std::string_view> map = [] {
        // Keys and values are views of string literals, which last as long as the program, so the
        // map owns no text.
        std::unordered_map<std::string_view, std::string_view> m;
        m.reserve(kAutomaticLayouts.size());
        for (const auto& [mode, layout] : kAutomaticLayouts) m.emplace(mode, layout);
        return m;
    }();
    return map;
}

// The order is simply that of the table's rows, so a new row belongs at its place by bytes: "-"
// sorts before "_", which is why "ar-Translit" precedes "ar_EG". The array's size has to grow with
// it.
std::span<const std::pair<std::string_view, std::string_view>> KeyboardInputMode::automaticLayoutList() {
    return kAutomaticLayouts;
}

// The match is exact, including case, and nothing is stripped: a mode that still carries its "@"
// settings isn't found. Falling back to the base is left to hardwareName().
std::optional<std::string_view> KeyboardInputMode::automaticLayout(std::string_view inputMode) {
    const auto& map = automaticLayouts();
    auto it = map.find(inputMode);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace tolvane
