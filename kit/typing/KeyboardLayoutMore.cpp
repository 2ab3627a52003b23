// The further layouts, reached by id or by an iOS layout name only.
//
// Most are close to a common layout: each starts from the rows of one (its
// cells and dead keys) and changes a few cells and dead keys of its own. A
// cell that a layout changes is no longer a dead key unless the layout lists
// one there again. Where a layout's own keys are not known well enough to
// type with, it keeps the common layout's cells.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "typing/KeyboardLayout.h"

namespace tolvane::KeyboardLayoutCatalog {

namespace {

using namespace std::string_view_literals;

struct FurtherCell {
    std::uint16_t usage = 0;
    int layer = 0;
    char32_t character = 0;  // 0: none
};

struct FurtherLayout {
    std::string_view id;
    const KeyboardLayoutRow* base = nullptr;
    std::vector<FurtherCell> cells{};  // what differs from the base
    bool keepsDeadKeys = true;         // the base's, but those on changed cells
    // Added after the base's; one on the same key and layer replaces it.
    std::vector<KeyboardLayoutDeadKeyRow> deadKeys{};
};

const KeyboardLayoutRow& commonRow(std::string_view id) {
    for (const KeyboardLayoutRow& row : commonRows())
        if (row.id == id) return row;
    std::fprintf(stderr, "KeyboardLayout: no common layout %.*s\n", int(id.size()), id.data());
    std::abort();
}

KeyboardLayoutRow rowOf(const FurtherLayout& layout, std::deque<std::u32string>& storage) {
    KeyboardLayoutRow row{layout.id, layout.id, layout.base->layers, {}};
    auto changed = [&layout](std::uint16_t usage, int layer) {
        for (const FurtherCell& cell : layout.cells)
            if (cell.usage == usage && cell.layer == layer) return true;
        return false;
    };
    auto listed = [&layout](std::uint16_t usage, int layer) {
        for (const KeyboardLayoutDeadKeyRow& key : layout.deadKeys)
            if (key.usage == usage && key.layer == layer) return true;
        return false;
    };
    if (!layout.cells.empty()) {
        for (int layer = 0; layer < 4; ++layer) {
            std::u32string cells(layout.base->layers[layer]);
            for (const FurtherCell& cell : layout.cells)
                if (cell.layer == layer) cells.at(*KeyboardLayout::keyIndex(cell.usage)) = cell.character;
            row.layers[layer] = storage.emplace_back(std::move(cells));
        }
    }
    if (layout.keepsDeadKeys) {
        for (const KeyboardLayoutDeadKeyRow& key : layout.base->deadKeys)
            if (!changed(key.usage, key.layer) && !listed(key.usage, key.layer)) row.deadKeys.push_back(key);
    }
    row.deadKeys.insert(row.deadKeys.end(), layout.deadKeys.begin(), layout.deadKeys.end());
    return row;
}

// Vowels, 1 to 4 and the brackets are dead keys without a character of their
// own: the tone typed next (grave, tilde or acute accent) goes onto their
// vowel (1 ă, 2 â, 3 ê, 4 ô, [ ư, ] ơ). The Option layers are the U.S. ones
// without dead keys, so the acute accent is a key of its own, with the
// combining breve on Option+B.
FurtherLayout vietnamese(const KeyboardLayoutRow& us) {
    FurtherLayout layout{
        "Vietnamese"sv,
        &us,
        {{5, 2, 0x306}},
        false,
        {{4, 0, U"`à~ã´á"sv},  {8, 0, U"`è~ẽ´é"sv},  {12, 0, U"`ì~ĩ´í"sv}, {18, 0, U"`ò~õ´ó"sv},
         {24, 0, U"`ù~ũ´ú"sv}, {28, 0, U"`ỳ~ỹ´ý"sv}, {30, 0, U"`ằ~ẵ´ắ"sv}, {31, 0, U"`ầ~ẫ´ấ"sv},
         {32, 0, U"`ề~ễ´ế"sv}, {33, 0, U"`ồ~ỗ´ố"sv}, {47, 0, U"`ừ~ữ´ứ"sv}, {48, 0, U"`ờ~ỡ´ớ"sv},
         {4, 1, U"`À~Ã´Á"sv},  {8, 1, U"`È~Ẽ´É"sv},  {12, 1, U"`Ì~Ĩ´Í"sv}, {18, 1, U"`Ò~Õ´Ó"sv},
         {24, 1, U"`Ù~Ũ´Ú"sv}, {28, 1, U"`Ỳ~Ỹ´Ý"sv}, {30, 1, U"`Ằ~Ẵ´Ắ"sv}, {31, 1, U"`Ầ~Ẫ´Ấ"sv},
         {32, 1, U"`Ề~Ễ´Ế"sv}, {33, 1, U"`Ồ~Ỗ´Ố"sv}, {47, 1, U"`Ừ~Ữ´Ứ"sv}, {48, 1, U"`Ờ~Ỡ´Ớ"sv}}};
    for (const KeyboardLayoutDeadKeyRow& key : layout.deadKeys)
        layout.cells.push_back({key.usage, key.layer, 0});
    return layout;
}

// With Option, the hexadecimal digits are dead keys that compose nothing,
// their own cells a space, and nothing else types; without Option, the U.S.
// keys.
FurtherLayout unicodeHexInput(const KeyboardLayoutRow& us) {
    FurtherLayout layout{"Unicode Hex Input"sv, &us, {}, false, {}};
    const std::u32string_view hexDigits = U"abcdef0123456789";
    for (int layer = 2; layer < 4; ++layer) {
        for (std::size_t cell = 0; cell < KeyboardLayout::keyUsages.size(); ++cell) {
            std::uint16_t usage = KeyboardLayout::keyUsages[cell];
            bool digit = hexDigits.find(us.layers[0][cell]) != std::u32string_view::npos;
            layout.cells.push_back({usage, layer, digit ? U' ' : U'\0'});
            if (digit) layout.deadKeys.push_back({usage, layer, {}});
        }
    }
    return layout;
}

}  // namespace

const std::vector<KeyboardLayoutRow>& moreRows() {
    // The layer strings the further layouts change, kept for the rows that
    // view them.
    static std::deque<std::u32string> storage;
    static const std::vector<KeyboardLayoutRow> rows = [] {
        const KeyboardLayoutRow* us = &commonRow("US");
        const KeyboardLayoutRow* dvorak = &commonRow("Dvorak");
        const KeyboardLayoutRow* finnish = &commonRow("Finnish");
        const KeyboardLayoutRow* french = &commonRow("French");
        const KeyboardLayoutRow* irish = &commonRow("Irish");
        const KeyboardLayoutRow* latinAmerican = &commonRow("LatinAmerican");
        const KeyboardLayoutRow* lithuanian = &commonRow("Lithuanian");
        const KeyboardLayoutRow* norwegian = &commonRow("Norwegian");
        const KeyboardLayoutRow* swedish = &commonRow("Swedish-Pro");
        const KeyboardLayoutRow* turkishF = &commonRow("Turkish-Standard");
        const KeyboardLayoutRow* turkishQ = &commonRow("Turkish-QWERTY-PC");
        // Option with a vowel types it with a macron.
        const std::vector<FurtherCell> macronVowels{{4, 2, U'ā'},  {8, 2, U'ē'}, {12, 2, U'ī'}, {18, 2, U'ō'},
                                                    {24, 2, U'ū'}, {4, 3, U'Ā'}, {8, 3, U'Ē'},  {12, 3, U'Ī'},
                                                    {18, 3, U'Ō'}, {24, 3, U'Ū'}};
        // Tilde on every vowel, y and n.
        constexpr auto guaraniTilde = U"aãeẽiĩnñoõuũyỹAÃEẼIĨNÑOÕUŨYỸ"sv;
        const std::vector<FurtherLayout> layouts = {
            {"ABC-India"sv, us},
            {"Akan"sv, us},
            // Y and Z exchanged, ë on the semicolon key, ç on the left bracket key.
            {"Albanian"sv,
             us,
             {{28, 0, U'z'},
              {29, 0, U'y'},
              {47, 0, U'ç'},
              {51, 0, U'ë'},
              {28, 1, U'Z'},
              {29, 1, U'Y'},
              {47, 1, U'Ç'},
              {51, 1, U'Ë'}}},
            {"Anjal"sv, us, {}, false},
            // The ogonek of Shift+Option+X is a dead key that composes nothing.
            {"Apache"sv, us, {}, true, {{27, 3, {}}}},
            {"Azeri"sv, turkishQ},
            {"Chickasaw"sv, us},
            {"Chochenyo"sv, us},
            {"Choctaw"sv, us},
            {"Comanche"sv, us},
            {"Dvorak - Left"sv, dvorak},
            {"Dvorak - Right"sv, dvorak},
            {"Finnish Extended"sv, finnish},
            {"FinnishSami-PC"sv, finnish},
            {"Guadeloupean-Creole"sv, french},
            {"Guarani"sv,
             latinAmerican,
             {},
             true,
             {{17, 2, guaraniTilde}, {48, 2, guaraniTilde}, {51, 3, guaraniTilde}}},
            {"Hausa"sv, us},
            // The okina on the apostrophe key, the apostrophe with Option; no dead keys.
            {"Hawaiian"sv, us,
             [&macronVowels] {
                 auto cells = macronVowels;
                 cells.push_back({52, 0, U'\u02BB'});
                 cells.push_back({52, 2, U'\''});
                 return cells;
             }(),
             false},
            {"Igbo"sv, us},
            {"Inari Sami"sv, finnish},
            // Option with a vowel types it with an acute accent.
            {"Irish Extended"sv,
             irish,
             {{4, 2, U'á'},
              {8, 2, U'é'},
              {12, 2, U'í'},
              {18, 2, U'ó'},
              {24, 2, U'ú'},
              {4, 3, U'Á'},
              {8, 3, U'É'},
              {12, 3, U'Í'},
              {18, 3, U'Ó'},
              {24, 3, U'Ú'}}},
            {"Julev Sami"sv, swedish},
            {"Julev Sami - Norway"sv, norwegian},
            {"Kabyle-AZERTY"sv, french},
            {"Kabyle-QWERTY"sv, us},
            {"Kiowa"sv, us},
            {"Kurdish-Kurmanji"sv, turkishQ},
            // The section key types what the grave key types.
            {"Lithuanian-LST1582"sv, lithuanian, {{100, 0, U'`'}, {100, 1, U'~'}}},
            // Keeps the tilde and grave dead keys.
            {"Maori"sv, us, macronVowels},
            {"Mikmaw"sv, us},
            {"Mvskoke"sv, us},
            {"Navajo"sv, us},
            {"Nez Perce"sv, us, {}, false},
            {"Northern Sami"sv, norwegian},
            {"Norwegian Extended"sv, norwegian},
            {"NorwegianSami-PC"sv, norwegian},
            {"Pite Sami"sv, swedish},
            {"Salish-QWERTY"sv, us},
            {"Sami-PC"sv, norwegian},
            {"Skolt Sami"sv, finnish},
            {"Southern Sami"sv, norwegian},
            {"Tongan"sv, us},
            // Letters typed on U.S. keys, turned into another script after typing.
            {"Transliteration-ar"sv, us},
            {"Transliteration-bn"sv, us},
            {"Transliteration-gu"sv, us},
            {"Transliteration-hi"sv, us},
            {"Transliteration-kn"sv, us},
            {"Transliteration-ml"sv, us},
            {"Transliteration-mr"sv, us},
            {"Transliteration-pa"sv, us},
            {"Transliteration-ta"sv, us},
            {"Transliteration-te"sv, us},
            {"Transliteration-ur"sv, us},
            {"Tsuutina"sv, us},
            {"Turkish"sv, turkishF},
            {"Turkish-QWERTY"sv, turkishQ},
            {"Turkmen"sv, us},
            {"Ume Sami"sv, swedish},
            unicodeHexInput(*us),
            vietnamese(*us),
            {"Wixarika"sv, latinAmerican},
            {"Wolastoqey"sv, us},
            {"Yoruba"sv, us},
        };
        std::vector<KeyboardLayoutRow> built;
        built.reserve(layouts.size());
        for (const FurtherLayout& layout : layouts) built.push_back(rowOf(layout, storage));
        return built;
    }();
    return rows;
}

}  // namespace tolvane::KeyboardLayoutCatalog
