// The built-in layouts and the ways to look them up. Every list is built on
// first use, once (function statics), and read without locks afterwards.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>

#include "typing/KeyboardLayout.h"

namespace tolvane {

namespace {

// Turns the catalogue's source rows into KeyboardLayout values and serves them as ordered lists,
// by id and by iOS name. Rows pass through layoutsOf into common() and more(); isoVariantsOf
// derives a variant of each layout, candidates() joins the common ones with theirs, and named()
// indexes them all by id. An iOS name takes one step more: iosNames() gives a catalogue id, which
// named() then resolves. Each list's initializer calls the lists it needs, so callers need no
// set-up order, but no initializer may reach its own list again, even indirectly.
std::vector<KeyboardLayout> layoutsOf(const std::vector<KeyboardLayoutRow>& rows) {
    std::vector<KeyboardLayout> layouts;
    layouts.reserve(rows.size());
    for (const KeyboardLayoutRow& row : rows) {
        std::vector<KeyboardLayout::DeadKey> deadKeys;
        deadKeys.reserve(row.deadKeys.size());
        for (const KeyboardLayoutDeadKeyRow& key : row.deadKeys)
            deadKeys.push_back(KeyboardLayout::DeadKey::make(key.usage, key.layer, key.composes));
        // The constructor stops the program on a layer string that is not 48 scalars long, so one
        // malformed row fails the first use of the whole list, not just a lookup of that layout.
        layouts.emplace_back(std::string(row.id), std::string(row.name), row.layers, deadKeys);
    }
    return layouts;
}

// Keeps the order of its input, so variant i belongs to layout i; candidates() relies on this for
// its own order.
std::vector<KeyboardLayout> isoVariantsOf(const std::vector<KeyboardLayout>& layouts) {
    std::vector<KeyboardLayout> variants;
    variants.reserve(layouts.size());
    for (const KeyboardLayout& layout : layouts) variants.push_back(layout.iso());
    return variants;
}

// iOS names that stand for a catalogue id spelled otherwise.
constexpr std::pair<std::string_view, std::string_view> kRenamedIOSNames[] = {
    {"ABC", "US"},
    {"ABC-AZERTY", "French"},
    {"ABC-QWERTZ", "German"},
    {"Australian", "US"},
    {"Austrian", "German"},
    {"Belgian", "French"},
    {"Brazilian", "US"},
    {"Brazilian - Pro", "Brazilian-Pro"},
    {"Canadian", "US"},
    {"Canadian - CSA", "Canadian-CSA"},
    {"DVORAK - QWERTY CMD", "Dvorak"},
    {"French - numerical", "French"},
    {"Haitian-Creole", "Guadeloupean-Creole"},
    {"Italian - Pro", "Italian-Pro"},
    {"Kaingang", "Guarani"},
    {"Latin American", "LatinAmerican"},
    {"Martinican-Creole", "Guadeloupean-Creole"},
    {"NewZealand", "Maori"},
    {"Nheengatu", "Guarani"},
    {"Polish Pro", "PolishPro"},
    {"Samoan", "Hawaiian"},
    {"Serbian-Latin", "Slovenian"},
    {"Spanish - ISO", "Spanish-ISO"},
    {"Swedish - Pro", "Swedish-Pro"},
    {"SwedishSami-PC", "FinnishSami-PC"},
    {"Swiss French", "SwissFrench"},
    {"Swiss German", "SwissGerman"},
    {"US Extended", "USExtended"},
    {"USInternational-PC", "Brazilian-Pro"},
};

// The iOS names spelled exactly as the catalogue id they stand for.
constexpr std::string_view kSameIOSNames[] = {
    "ABC-India",
    "Akan",
    "Albanian",
    "Anjal",
    "Apache",
    "Azeri",
    "Brazilian-ABNT2",
    "British",
    "British-PC",
    "CanadianFrench-PC",
    "Chickasaw",
    "Chochenyo",
    "Choctaw",
    "Colemak",
    "Comanche",
    "Croatian",
    "Croatian-PC",
    "Czech",
    "Czech-QWERTY",
    "Danish",
    "Dutch",
    "Dvorak",
    "Dvorak - Left",
    "Dvorak - Right",
    "Estonian",
    "Faroese",
    "Finnish",
    "Finnish Extended",
    "FinnishSami-PC",
    "French",
    "French-PC",
    "German",
    "German-DIN-2137",
    "Guadeloupean-Creole",
    "Guarani",
    "Hausa",
    "Hawaiian",
    "Hungarian",
    "Hungarian-QWERTY",
    "Icelandic",
    "Igbo",
    "Inari Sami",
    "Irish",
    "Irish Extended",
    "Italian",
    "Julev Sami",
    "Julev Sami - Norway",
    "Kabyle-AZERTY",
    "Kabyle-QWERTY",
    "Kiowa",
    "Kurdish-Kurmanji",
    "Latvian",
    "Lithuanian",
    "Lithuanian-LST1582",
    "Maltese",
    "Maori",
    "Mikmaw",
    "Mvskoke",
    "Navajo",
    "Nez Perce",
    "Northern Sami",
    "Norwegian",
    "Norwegian Extended",
    "NorwegianSami-PC",
    "Pite Sami",
    "Polish",
    "Portuguese",
    "Romanian",
    "Romanian-Standard",
    "Salish-QWERTY",
    "Sami-PC",
    "Skolt Sami",
    "Slovak",
    "Slovak-QWERTY",
    "Slovenian",
    "Slovenian-QWERTZ",
    "Southern Sami",
    "Spanish",
    "Swedish",
    "Tongan",
    "Transliteration-ar",
    "Transliteration-bn",
    "Transliteration-gu",
    "Transliteration-hi",
    "Transliteration-kn",
    "Transliteration-ml",
    "Transliteration-mr",
    "Transliteration-pa",
    "Transliteration-ta",
    "Transliteration-te",
    "Transliteration-ur",
    "Tsuutina",
    "Turkish",
    "Turkish-QWERTY",
    "Turkish-QWERTY-PC",
    "Turkish-Standard",
    "Turkmen",
    "US",
    "Ume Sami",
    "Unicode Hex Input",
    "Vietnamese",
    "Welsh",
    "Wixarika",
    "Wolastoqey",
    "Yoruba",
};

}  // namespace

const std::vector<KeyboardLayout>& KeyboardLayout::common() {
    static const std::vector<KeyboardLayout> layouts = layoutsOf(KeyboardLayoutCatalog::commonRows());
    return layouts;
}

const std::vector<KeyboardLayout>& KeyboardLayout::more() {
    static const std::vector<KeyboardLayout> layouts = layoutsOf(KeyboardLayoutCatalog::moreRows());
    return layouts;
}

const KeyboardLayout& KeyboardLayout::us() {
    // front() of an empty vector is undefined, so commonRows() must hold at least one row, and its
    // first must be US: KeyboardLayouts falls back on this layout for a key with nothing saved.
    return common().front();
}

const std::vector<KeyboardLayout>& KeyboardLayout::candidates() {
    static const std::vector<KeyboardLayout> layouts = [] {
        std::vector<KeyboardLayout> all = common();
        // Held in a variable because insert() needs both iterators from one vector, and two calls
        // would return two. The variants go after all the plain layouts: with n common layouts,
        // the variant of layout i sits at n + i. KeyboardLayouts::learn picks the first candidate
        // that explains what was typed, so a plain layout wins over a variant that explains it
        // equally well.
        auto variants = isoVariantsOf(common());
        all.insert(all.end(), variants.begin(), variants.end());
        return all;
    }();
    return layouts;
}

std::optional<KeyboardLayout> KeyboardLayout::named(std::string_view id) {
    // The common layouts, their variants, the further layouts, their
    // variants; the first of two with the same id wins.
    static const std::unordered_map<std::string, KeyboardLayout> byId = [] {
        std::unordered_map<std::string, KeyboardLayout> map;
        auto add = [&map](const std::vector<KeyboardLayout>& layouts) {
            // emplace leaves an existing entry alone, so the order of the add() calls below
            // settles which layout keeps a shared id. Assigning through map[id] would let the last
            // one win, and would need a default constructor that KeyboardLayout lacks.
            for (const KeyboardLayout& layout : layouts) map.emplace(layout.id(), layout);
        };
        add(candidates());
        add(more());
        add(isoVariantsOf(more()));
        return map;
    }();
    // The map is keyed by std::string and has no lookup by string_view, hence the copy. The match
    // is exact, case and spaces included.
    auto it = byId.find(std::string(id));
    if (it == byId.end()) return std::nullopt;
    return it->second;
}

const std::unordered_map<std::string, std::string>& KeyboardLayout::iosNames() {
    static const std::unordered_map<std::string, std::string> names = [] {
        std::unordered_map<std::string, std::string> map;
        map.reserve(std::size(kSameIOSNames) + std::size(kRenamedIOSNames));
        auto add = [&map](std::string_view name, std::string_view id) {
            // A name may appear once across both tables. Adding "French" to the renamed ones, for
            // example, stops the program here on first use, as the same-name table already holds
            // it; otherwise the later entry would be silently ignored.
            if (!map.emplace(std::string(name), std::string(id)).second) {
                // A string_view need not end in a null character, so the length is passed as the
                // precision, which printf takes as an int.
                std::fprintf(stderr, "KeyboardLayout: the iOS name %.*s is listed twice\n", int(name.size()),
                             name.data());
                std::abort();
            }
        };
        for (std::string_view name : kSameIOSNames) add(name, name);
        for (const auto& entry : kRenamedIOSNames) add(entry.first, entry.second);
        return map;
    }();
    return names;
}

// Only listed iOS names are accepted, not catalogue ids as such: "Polish Pro" leads to the id
// "PolishPro", while "PolishPro" itself gives nothing. Several names may share a layout, as
// "Australian" and "Canadian" both lead to "US".
std::optional<KeyboardLayout> KeyboardLayout::namedOnIOS(std::string_view iosName) {
    const auto& names = iosNames();
    auto it = names.find(std::string(iosName));
    if (it == names.end()) return std::nullopt;
    // This can still be empty, when the catalogue has no layout with the listed id.
    return named(it->second);
}

}  // namespace tolvane
