/*
 * Checks the built-in keyboard layout tables against hand-written expectations, first as raw rows
 * and then through KeyboardLayout. The raw checks name a cell or a dead key by row id, HID usage
 * and layer, and small lookup helpers find it in the catalogue. A layer number stands for the
 * modifiers: 0 is plain, 1 Shift, 2 Option and 3 Shift with Option. The later tests ask
 * KeyboardLayout for strokes or text and compare both directions. No test changes the catalogue,
 * so they don't depend on their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Text.h"
#include "typing/KeyboardLayout.h"

using namespace tolvane;

namespace {

// An unknown id is recorded as a failure and the first row is returned, so the caller carries on
// with the wrong row. Expect follow-on mismatches after a "no row" message.
const KeyboardLayoutRow& tablesRow(std::string_view id) {
    for (const auto& row : KeyboardLayoutCatalog::commonRows())
        if (row.id == id) return row;
    ADD_FAILURE() << "no row " << id;
    return KeyboardLayoutCatalog::commonRows().front();
}

// The usage of each cell, in cell order.
constexpr std::array<std::uint16_t, 48> tablesUsages = {
    4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
    28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56, 100};

// The cell of a key, named by its usage, in a layer of a row.
char32_t tablesCell(std::string_view id, std::uint16_t usage, int layer) {
    // The position in tablesUsages is the index of the cell in a layer. Usages 4 to 39 fill cells
    // 0 to 35, 45 to 49 cells 36 to 40, 51 to 56 cells 41 to 46, and 100 the last one, 47; so
    // usage 53 gives cell 43.
    auto at = std::find(tablesUsages.begin(), tablesUsages.end(), usage);
    if (at == tablesUsages.end()) {
        // An empty cell also reads as 0, so this message is what tells a wrong usage from a key
        // that types nothing.
        ADD_FAILURE() << "no cell for usage " << usage;
        return 0;
    }
    return tablesRow(id).layers[layer].at(std::size_t(at - tablesUsages.begin()));
}

// Null means the key has no dead key in that layer, so callers assert on the pointer before
// reading it.
const KeyboardLayoutDeadKeyRow* tablesDeadKey(std::string_view id, std::uint16_t usage, int layer) {
    for (const auto& key : tablesRow(id).deadKeys)
        if (key.usage == usage && key.layer == layer) return &key;
    return nullptr;
}

// The string alternates base and composed scalars: U"eéoó" becomes e to é and o to ó. A scalar
// without a partner is dropped and a repeated base keeps its last partner, so neither mistake
// shows up here; the shape test below looks for both. Writing the bound as i + 1 keeps an empty
// string from wrapping below zero.
std::map<char32_t, char32_t> tablesPairs(std::u32string_view composes) {
    std::map<char32_t, char32_t> pairs;
    for (std::size_t i = 0; i + 1 < composes.size(); i += 2) pairs[composes[i]] = composes[i + 1];
    return pairs;
}

}  // namespace

TEST(KeyboardLayoutTables, CommonRowsHaveTheCatalogueIdsNamesOrderAndDeadKeyCounts) {
    struct Expected {
        std::string_view id, name;
        std::size_t deadKeys;
    };
    // Rows are compared by position, so a row added to the catalogue has to be added here at the
    // same place, or the rows after it fail too.
    const Expected expected[] = {
        {"US", "U.S.", 5},
        {"British", "British", 5},
        {"French", "French", 5},
        {"German", "German", 6},
        {"Spanish-ISO", "Spanish", 5},
        {"Italian-Pro", "Italian", 5},
        {"Portuguese", "Portuguese", 7},
        {"Brazilian-Pro", "Brazilian", 10},
        {"Brazilian-ABNT2", "Brazilian \u2013 ABNT2", 5},
        {"Dutch", "Dutch", 5},
        {"SwissGerman", "Swiss German", 5},
        {"SwissFrench", "Swiss French", 5},
        {"Canadian-CSA", "Canadian \u2013 CSA", 6},
        {"CanadianFrench-PC", "Canadian \u2013 PC", 4},
        {"Irish", "Irish", 7},
        {"British-PC", "British \u2013 PC", 5},
        {"French-PC", "French \u2013 PC", 8},
        {"USExtended", "ABC \u2013 Extended", 25},
        {"German-DIN-2137", "German \u2013 Standard", 19},
        {"Spanish", "Spanish \u2013 Legacy", 5},
        {"LatinAmerican", "Latin American", 8},
        {"Italian", "Italian \u2013 QZERTY", 5},
        {"Swedish-Pro", "Swedish", 5},
        {"Swedish", "Swedish \u2013 Legacy", 5},
        {"Norwegian", "Norwegian", 5},
        {"Danish", "Danish", 5},
        {"Finnish", "Finnish", 5},
        {"Icelandic", "Icelandic", 8},
        {"Faroese", "Faroese", 5},
        {"PolishPro", "Polish", 3},
        {"Polish", "Polish \u2013 QWERTZ", 5},
        {"Czech", "Czech", 10},
        {"Czech-QWERTY", "Czech \u2013 QWERTY", 10},
        {"Slovak", "Slovak", 9},
        {"Slovak-QWERTY", "Slovak \u2013 QWERTY", 9},
        {"Hungarian", "Hungarian", 5},
        {"Hungarian-QWERTY", "Hungarian \u2013 QWERTY", 9},
        {"Croatian", "Croatian \u2013 QWERTY", 7},
        {"Croatian-PC", "Croatian \u2013 QWERTZ", 21},
        {"Slovenian", "Slovenian \u2013 QWERTY", 7},
        {"Slovenian-QWERTZ", "Slovenian \u2013 QWERTZ", 12},
        {"Romanian", "Romanian", 5},
        {"Romanian-Standard", "Romanian \u2013 Standard", 12},
        {"Turkish-QWERTY-PC", "Turkish Q", 5},
        {"Turkish-Standard", "Turkish F", 0},
        {"Estonian", "Estonian", 7},
        {"Latvian", "Latvian", 6},
        {"Lithuanian", "Lithuanian \u2013 QWERTY", 0},
        {"Maltese", "Maltese", 23},
        {"Welsh", "Welsh", 23},
        {"Dvorak", "Dvorak", 5},
        {"Colemak", "Colemak", 5},
    };
    const auto& rows = KeyboardLayoutCatalog::commonRows();
    // One counter indexes both lists, so a differing size must stop the test before expected is
    // read past its end.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].id) << "row " << i;
        EXPECT_EQ(rows[i].name, expected[i].name) << rows[i].id;
        EXPECT_EQ(rows[i].deadKeys.size(), expected[i].deadKeys) << rows[i].id;
    }
}

TEST(KeyboardLayoutTables, RowsKeepTheShapeTheLayoutModelNeeds) {
    const std::set<std::uint16_t> usages(tablesUsages.begin(), tablesUsages.end());
    for (const auto& row : KeyboardLayoutCatalog::commonRows()) {
        SCOPED_TRACE(std::string(row.id));
        for (const auto& layer : row.layers) {
            EXPECT_EQ(layer.size(), 48u);
            // Zero passes, since it marks a cell that types nothing. Surrogates and values above
            // U+10FFFF fail, because they are not Unicode scalars.
            for (char32_t c : layer)
                EXPECT_TRUE(c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF)) << std::hex << unsigned(c);
        }
        // insert() tells through second whether the stroke was new. A lookup that stops at the
        // first match, like tablesDeadKey, would hide a second dead key on the same stroke.
        std::set<std::pair<std::uint16_t, int>> strokes;
        for (const auto& key : row.deadKeys) {
            EXPECT_TRUE(usages.count(key.usage)) << key.usage;
            EXPECT_TRUE(key.layer >= 0 && key.layer <= 3) << key.layer;
            EXPECT_TRUE(strokes.insert({key.usage, key.layer}).second)
                << "dead key twice: " << key.usage << "/" << key.layer;
            // An odd length means a base has lost its partner, which can also put the pairs after
            // it out of step.
            EXPECT_EQ(key.composes.size() % 2, 0u) << key.usage << "/" << key.layer;
            // The set is fresh for each dead key: a base may appear under several dead keys, but
            // twice under one would make the result depend on which pair a reader keeps.
            std::set<char32_t> bases;
            for (std::size_t i = 0; i + 1 < key.composes.size(); i += 2)
                EXPECT_TRUE(bases.insert(key.composes[i]).second)
                    << "base twice on " << key.usage << "/" << key.layer << ": U+" << std::hex
                    << unsigned(key.composes[i]);
        }
    }
}

TEST(KeyboardLayoutTables, CellsLandOnTheirKeys) {
    struct Cell {
        std::string_view id;
        std::uint16_t usage;
        int layer;
        char32_t shows;  // 0: the key types nothing there
    };
    // {"German", 29, 0, U'y'} reads cell 25 of the plain layer. Dead keys are listed by what their
    // cell shows, which can be nothing, so 0 does not prove that the stroke has no effect.
    const Cell cells[] = {
        {"US", 14, 3, U'\uF8FF'},  // a private-use cell like any other
        {"US", 53, 3, U'`'},
        {"US", 100, 1, U'±'},
        {"German", 29, 0, U'y'},  // QWERTZ
        {"German", 28, 0, U'z'},
        {"German", 15, 2, U'@'},
        {"German", 45, 0, U'ß'},
        {"German", 100, 0, U'^'},  // the circumflex dead key shows its accent
        {"German", 53, 0, U'<'},
        {"French", 20, 0, U'a'},  // AZERTY
        {"French", 30, 0, U'&'},
        {"French", 30, 1, U'1'},
        {"French", 100, 0, U'@'},
        {"French", 49, 2, U'@'},
        {"French", 30, 3, U'´'},
        {"CanadianFrench-PC", 47, 0, 0},  // dead keys without a shown accent
        {"CanadianFrench-PC", 48, 0, 0},
        {"CanadianFrench-PC", 52, 0, 0},
        {"CanadianFrench-PC", 48, 1, 0},
        {"Turkish-Standard", 4, 0, U'u'},
        {"Turkish-Standard", 8, 0, U'ğ'},
        {"Brazilian-ABNT2", 20, 2, U'/'},
        {"Hungarian-QWERTY", 53, 2, U'0'},
        {"Romanian-Standard", 52, 3, U'"'},
        {"Lithuanian", 30, 0, U'ą'},
        {"Lithuanian", 30, 2, U'1'},
        {"Latvian", 5, 2, U'`'},  // the acute dead key shows a grave accent
        {"Dvorak", 7, 0, U'e'},
        {"Dvorak", 7, 2, U'´'},
        {"Colemak", 22, 0, U'r'},
        {"Maltese", 7, 2, U']'},
        {"Welsh", 32, 2, U'#'},
        {"German-DIN-2137", 26, 2, 0},  // a dead key whose accent is not shown
    };
    for (const auto& c : cells)
        EXPECT_EQ(tablesCell(c.id, c.usage, c.layer), c.shows) << c.id << " " << c.usage << "/" << c.layer;
}

TEST(KeyboardLayoutTables, DeadKeysComposeTheirOwnPairs) {
    struct Pair {
        std::string_view id;
        std::uint16_t usage;
        int layer;
        char32_t base, composed;
    };
    const Pair pairs[] = {
        {"Dvorak", 7, 2, U'e', U'é'},  // the US acute set, moved to d
        {"French", 47, 0, U'e', U'ê'},
        {"French", 30, 3, U'U', U'Ú'},
        {"German", 100, 0, U'o', U'ô'},
        {"Italian", 47, 1, U'U', U'„'},  // not Û
        {"Italian", 39, 2, U'U', U'‚'},  // not Ú
        {"Italian", 38, 2, U'O', U'·'},
        {"Swedish-Pro", 46, 0, U'y', U'ý'},
        {"Brazilian-Pro", 52, 0, U'c', U'ç'},
        {"Irish", 26, 2, U'i', U'ı'},
        {"Hungarian", 54, 2, U'L', U'Ł'},
        {"USExtended", 8, 2, U'v', U'ǘ'},
        {"USExtended", 22, 3, U'r', U'ȓ'},
        {"German-DIN-2137", 47, 2, U'ß', U'\u0313'},  // a combining mark alone
        {"German-DIN-2137", 23, 2, U'=', U'≅'},
        {"Croatian", 11, 2, U'a', U'ȁ'},  // as USExtended y/3
        {"Maltese", 14, 2, U'0', U'°'},
        {"Slovenian-QWERTZ", 31, 2, U'y', U'ž'},
        {"Romanian-Standard", 37, 2, U'T', U'Ṫ'},  // as USExtended w/2
        {"Estonian", 100, 1, U'o', U'õ'},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.id) + " " + std::to_string(p.usage) + "/" + std::to_string(p.layer));
        const auto* key = tablesDeadKey(p.id, p.usage, p.layer);
        // ASSERT leaves the whole test, so a missing dead key also ends the check of the pairs
        // after it.
        ASSERT_NE(key, nullptr);
        auto composes = tablesPairs(key->composes);
        // Has to come before the lookup: operator[] on a missing base would insert 0 and report a
        // wrong character instead of a missing pair.
        ASSERT_TRUE(composes.count(p.base));
        EXPECT_EQ(composes[p.base], p.composed);
    }
}

TEST(KeyboardLayoutTables, NamedCompositionSetsAreTheUSDeadKeys) {
    // Layouts that take a whole set over from US carry exactly its pairs,
    // whichever key they put it on.
    const auto& us = tablesRow("US");
    // The layer is not part of the key, which works while US has at most one dead key on each
    // physical key; a second one would replace the first.
    std::map<int, std::map<char32_t, char32_t>> sets;  // by the US usage
    for (const auto& key : us.deadKeys) sets[key.usage] = tablesPairs(key.composes);
    struct Uses {
        std::string_view id;
        std::uint16_t usage;
        int layer;
        std::uint16_t usUsage;
    };
    // {"French", 47, 1, 24} says that Shift with key 47 on French composes exactly like the US
    // dead key on key 24.
    const Uses uses[] = {
        {"Dvorak", 7, 2, 8},
        {"Dvorak", 9, 2, 24},
        {"Dvorak", 10, 2, 12},
        {"Dvorak", 15, 2, 17},
        {"Dvorak", 53, 2, 53},
        {"French", 47, 0, 12},
        {"French", 49, 0, 53},
        {"French", 47, 1, 24},
        {"French", 30, 3, 8},
        {"Spanish-ISO", 51, 2, 17},
        {"Turkish-QWERTY-PC", 32, 1, 12},
        {"Hungarian-QWERTY", 31, 3, 53},
    };
    for (const auto& u : uses) {
        const auto* key = tablesDeadKey(u.id, u.usage, u.layer);
        ASSERT_NE(key, nullptr) << u.id << " " << u.usage << "/" << u.layer;
        // Comparing maps ignores the order in which the pairs are listed.
        EXPECT_EQ(tablesPairs(key->composes), sets[u.usUsage]) << u.id << " " << u.usage << "/" << u.layer;
    }
}

TEST(KeyboardLayoutTables, LayoutsWithoutDeadKeysAndLayoutsAlikeOnTheISOKeys) {
    EXPECT_TRUE(tablesRow("Turkish-Standard").deadKeys.empty());
    EXPECT_TRUE(tablesRow("Lithuanian").deadKeys.empty());
    // Latin American carries the same cells on the two keys an ISO keyboard
    // exchanges, and no dead key on either, so its exchanged variant types alike.
    const auto& latin = tablesRow("LatinAmerican");
    // 43 and 47 are the cell indexes of usages 53 and 100.
    for (int layer = 0; layer < 4; ++layer)
        EXPECT_EQ(latin.layers[layer][43], latin.layers[layer][47]) << layer;
    for (const auto& key : latin.deadKeys) EXPECT_TRUE(key.usage != 53 && key.usage != 100) << key.usage;
}

TEST(KeyboardLayoutTables, CommonLayoutsTypeLatinLettersWithPlainKeys) {
    // The count equals the length of the expected table in the first test, so adding a common row
    // changes both places.
    ASSERT_EQ(KeyboardLayout::common().size(), 52u);
    for (const auto& layout : KeyboardLayout::common())
        EXPECT_TRUE(layout.typesLatinLetters()) << layout.id();
}

TEST(KeyboardLayoutTables, EveryCharacterOfALayoutTypesItselfBack) {
    // The common layouts and their ISO variants: whatever strokes the key
    // map keeps for a character, reading them back on the same layout gives
    // that character, dead keys included.
    for (const auto& layout : KeyboardLayout::candidates()) {
        // Without entries the loop below would check nothing and still pass.
        ASSERT_FALSE(layout.keys().empty()) << layout.id();
        for (const auto& entry : layout.keys()) {
            if (entry.first == "\r") continue;  // typed with Return, which reads back as a line feed
            // true asks for the strict reading, where a key that types nothing voids the whole
            // text instead of being skipped, so a bad stroke in the key map can't go unnoticed.
            auto typed = layout.text(entry.second, true);
            ASSERT_TRUE(typed.has_value()) << layout.id() << " " << entry.first;
            // Comparing in NFC lets typed text that spells the character with separate combining
            // marks count as equal.
            EXPECT_EQ(text::nfc(*typed), entry.first) << layout.id();
        }
    }
}

TEST(KeyboardLayoutTables, LayoutsTypeCharactersWithTheirOwnKeys) {
    using S = std::vector<HIDStroke>;
    struct Case {
        std::string_view id;
        std::string character;
        S strokes;
    };
    // A stroke is usage, Shift, Option, and a modifier left out is false: {30, true} is Shift with
    // key 30. Two strokes are a dead key and its base: on Italian, Shift with 47 is the dead key
    // and Shift with 24 is the U that it turns into „.
    const Case cases[] = {
        {"German", "y", S{{29}}},
        {"German", "z", S{{28}}},
        {"German", "@", S{{15, false, true}}},
        {"German", "ß", S{{45}}},
        {"French", "a", S{{20}}},
        {"French", "1", S{{30, true}}},
        {"French", "@", S{{49, false, true}}},  // the § key costs more than Option and the \ key
        {"Turkish-Standard", "u", S{{4}}},
        {"Dvorak", "é", S{{7, false, true}, {7}}},  // the acute set on d, then the key of e
        {"Italian", "„", S{{47, true}, {24, true}}},
        {"German-DIN-2137", "\u0313", S{{47, false, true}, {45}}},
        {"Lithuanian", "1", S{{30, false, true}}},
    };
    for (const auto& c : cases) {
        auto layout = KeyboardLayout::named(c.id);
        ASSERT_TRUE(layout.has_value()) << c.id;
        EXPECT_EQ(layout->characterStrokes(c.character), c.strokes) << c.id << " " << c.character;
    }
}

TEST(KeyboardLayoutTables, GermanIsoVariantMovesTheGraveKeyCellsAndTheCircumflex) {
    auto german = KeyboardLayout::named("German");
    auto iso = KeyboardLayout::named("German+iso");
    ASSERT_TRUE(german.has_value());
    ASSERT_TRUE(iso.has_value());
    // These are the cells of key 53 on German in layers 0 to 3; the ISO variant must have the same
    // four on key 100.
    const char32_t graveKey[] = {U'<', U'>', U'≤', U'≥'};
    for (int layer = 0; layer < 4; ++layer) {
        EXPECT_EQ(german->character(53, layer), graveKey[layer]) << layer;
        EXPECT_EQ(iso->character(100, layer), graveKey[layer]) << layer;
    }
    // at() throws for a missing entry, so its presence is asserted first. Dead keys are looked up
    // by usage and layer together.
    ASSERT_EQ(iso->deadKeys().count({53, 0}), 1u);
    EXPECT_EQ(iso->deadKeys().at({53, 0}).composes, german->deadKeys().at({100, 0}).composes);
    // Key 18 is o in both layouts; only the dead key's place differs, 53 here and 100 below.
    EXPECT_EQ(iso->text({{53}, {18}}, true), "ô");
    EXPECT_EQ(german->text({{100}, {18}}, true), "ô");
}
