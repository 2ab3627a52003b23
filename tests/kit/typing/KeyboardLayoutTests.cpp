/*
 * Tests the rules of KeyboardLayout, mostly on small invented layouts where a handful of cells is
 * enough to show each one. fixtureLayout builds such a layout from the cells a test names, and
 * accentLayout is the one shared by several dead key tests. Both directions are covered:
 * characterStrokes, strokes and shortcutKey go from characters to keys, while text and explains go
 * from keys back to characters. The tests near the end turn to iso(), which exchanges two keys,
 * and to the built-in U.S. layout, which looks characters up in a different way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Text.h"
#include "typing/KeyboardLayout.h"

using namespace tolvane;

namespace {

struct FixtureCell {
    std::uint16_t usage;
    int layer;
    char32_t character;
};

// A layout with only the given cells; every other cell is empty.
KeyboardLayout fixtureLayout(const std::vector<FixtureCell>& cells,
                             const std::vector<KeyboardLayout::DeadKey>& deadKeys = {},
                             std::string id = "Fixture") {
    std::array<std::u32string, 4> layers;
    // Zero marks an empty cell. The layer is filled to 48 cells because the constructor stops on
    // any other length.
    for (auto& layer : layers) layer.assign(48, U'\0');
    // The usage must be one of the 48 that have a cell, since the optional from keyIndex is
    // dereferenced without a check. A layer outside 0 to 3 makes at() throw.
    for (const FixtureCell& cell : cells)
        layers.at(cell.layer).at(*KeyboardLayout::keyIndex(cell.usage)) = cell.character;
    return KeyboardLayout(id, "A fixture", {layers[0], layers[1], layers[2], layers[3]}, deadKeys);
}

HIDStroke plainKey(std::uint16_t usage) {
    // The fields are usage, Shift and Option. Layer 1 is reached with Shift, layer 2 with Option
    // and layer 3 with both.
    return {usage, false, false};
}
HIDStroke shifted(std::uint16_t usage) {
    return {usage, true, false};
}
HIDStroke optioned(std::uint16_t usage) {
    return {usage, false, true};
}

using Strokes = std::vector<HIDStroke>;

// e and x plain; an acute dead key on Option+E that composes e and x; a
// grave dead key on Option+G whose own cell is empty.
KeyboardLayout accentLayout() {
    // The string given to make() is read in pairs: U"eéxẋ" composes e to é and x to ẋ. Key 10 is
    // missing from the cells on purpose of the grave case, where the dead key has no accent to
    // show.
    return fixtureLayout(
        {{8, 0, U'e'}, {27, 0, U'x'}, {4, 0, U'a'}, {8, 2, U'´'}},
        {KeyboardLayout::DeadKey::make(8, 2, U"eéxẋ"), KeyboardLayout::DeadKey::make(10, 2, U"eè")});
}

}  // namespace

TEST(KeyboardLayoutModel, KeyIndexCoversTheFortyEightKeysInOrder) {
    for (std::size_t cell = 0; cell < KeyboardLayout::keyUsages.size(); ++cell)
        EXPECT_EQ(KeyboardLayout::keyIndex(KeyboardLayout::keyUsages[cell]), int(cell));
    // Pins both ends by number, because the loop above takes its usages from keyUsages itself and
    // would follow a change there.
    EXPECT_EQ(KeyboardLayout::keyIndex(4), 0);
    EXPECT_EQ(KeyboardLayout::keyIndex(100), 47);
    // These lie below, between and above the usages with cells. 40, 43 and 44 do type, as line
    // feed, tab and space, but apart from the layers, so they have no index.
    for (std::uint16_t usage : {0, 3, 40, 43, 44, 50, 57, 79, 101, 224})
        EXPECT_EQ(KeyboardLayout::keyIndex(usage), std::nullopt) << usage;
}

TEST(KeyboardLayoutModel, DeadKeyPairsAreReadTwoScalarsAtATime) {
    struct Case {
        std::u32string_view pairs;
        std::unordered_map<char32_t, char32_t> composes;
    };
    // U"aáaà" is read as a to á and then a to à, so one entry remains. An empty string still makes
    // a dead key, one that composes nothing.
    const Case cases[] = {
        {U"", {}},
        {U"a", {}},
        {U"aá", {{U'a', U'á'}}},
        {U"aáe", {{U'a', U'á'}}},                             // a last scalar without a partner
        {U"aáaà", {{U'a', U'à'}}},                            // the later pair of a base wins
        {U"e\u0301x\u0307", {{U'e', 0x301}, {U'x', 0x307}}},  // scalars, not characters
    };
    for (const Case& c : cases) {
        auto key = KeyboardLayout::DeadKey::make(53, 3, c.pairs);
        EXPECT_EQ(key.usage, 53);
        EXPECT_EQ(key.layer, 3);
        EXPECT_EQ(key.composes, c.composes) << text::fromUTF32(c.pairs);
    }
}

TEST(KeyboardLayoutModel, KeyMapPrefersTheCheapestStrokes) {
    struct Case {
        const char* what;
        KeyboardLayout layout;
        const char* character;
        std::optional<Strokes> strokes;
    };
    // The cheapest way wins, and the numbers in the labels are costs. In the first case q is on
    // key 9 in layer 1 and on key 10 in layer 0: the lower layer wins although key 9 comes
    // earlier. In the second both are in layer 0, so key order decides. Keys 53 and 100 cost so
    // much extra that even layer 3 of another key is preferred to their plain layer.
    const Case cases[] = {
        {"a lower layer before a higher one", fixtureLayout({{9, 1, U'q'}, {10, 0, U'q'}}), "q",
         Strokes{plainKey(10)}},
        {"an earlier key before a later one in the same layer", fixtureLayout({{5, 0, U'q'}, {6, 0, U'q'}}),
         "q", Strokes{plainKey(5)}},
        {"the ISO keys only when nothing else types it", fixtureLayout({{100, 0, U'@'}, {49, 2, U'@'}}), "@",
         Strokes{optioned(49)}},
        {"even Shift+Option before an ISO key", fixtureLayout({{53, 0, U'@'}, {49, 3, U'@'}}), "@",
         Strokes{{49, true, true}}},
        {"a plain Option key (2) before a dead key in layer 2 and a plain base (5)",
         fixtureLayout({{8, 0, U'e'}, {27, 2, U'é'}, {8, 2, U'´'}},
                       {KeyboardLayout::DeadKey::make(8, 2, U"eé")}),
         "é", Strokes{optioned(27)}},
        {"a dead key when no key types it", accentLayout(), "é", Strokes{optioned(8), plainKey(8)}},
        {"the composed character is looked up in its composed form", accentLayout(), "e\u0301",
         Strokes{optioned(8), plainKey(8)}},
        {"a dead key's accent is typed with Space", accentLayout(), "´", Strokes{optioned(8), plainKey(44)}},
        {"a plain accent before the dead key's (cost 3 against 7)",
         fixtureLayout({{8, 3, U'´'}, {8, 2, U'´'}}, {KeyboardLayout::DeadKey::make(8, 2, U"")}), "´",
         Strokes{{8, true, true}}},
        {"the base's cheapest key",
         fixtureLayout({{8, 2, U'´'}, {9, 1, U'e'}, {10, 3, U'e'}},
                       {KeyboardLayout::DeadKey::make(8, 2, U"eé")}),
         "é", Strokes{optioned(8), shifted(9)}},
        {"a dead key's own cell is never typed alone", accentLayout(), "´",
         Strokes{optioned(8), plainKey(44)}},
        {"a dead key with an empty own cell adds nothing", accentLayout(), "è", std::nullopt},
        {"a base only a dead key types composes nothing",
         fixtureLayout({{8, 2, U'´'}, {9, 2, U'¨'}}, {KeyboardLayout::DeadKey::make(8, 2, U"¨x"),
                                                      KeyboardLayout::DeadKey::make(9, 2, U"")}),
         "x", std::nullopt},
        {"Space is Space whatever the layers say", fixtureLayout({{4, 0, U' '}}), " ", Strokes{plainKey(44)}},
        {"line feed", fixtureLayout({}), "\n", Strokes{plainKey(40)}},
        {"carriage return", fixtureLayout({}), "\r", Strokes{plainKey(40)}},
        {"tab", fixtureLayout({}), "\t", Strokes{plainKey(43)}},
        {"a character no key types", accentLayout(), "z", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.layout.characterStrokes(c.character), c.strokes) << c.what;
}

TEST(KeyboardLayoutModel, EqualDeadKeyWaysKeepTheFirstListed) {
    // Two dead keys make ǘ at the same cost; the one listed first stays.
    auto layout = fixtureLayout(
        {{8, 2, U'´'}, {9, 2, U'`'}, {4, 0, U'u'}},
        {KeyboardLayout::DeadKey::make(9, 2, U"uǘ"), KeyboardLayout::DeadKey::make(8, 2, U"uǘ")});
    // Key 9 wins although 8 is the lower usage, so between equal costs the order of the dead key
    // list decides and not the order of the keys.
    EXPECT_EQ(layout.characterStrokes("ǘ"), (Strokes{optioned(9), plainKey(4)}));
    // Two dead keys on one key and layer: the first listed is the key's.
    auto twice = fixtureLayout({{8, 2, U'´'}, {4, 0, U'a'}}, {KeyboardLayout::DeadKey::make(8, 2, U"aá"),
                                                              KeyboardLayout::DeadKey::make(8, 2, U"aà")});
    // Dead keys are held by usage and layer, which leaves room for one per stroke. The later one
    // is dropped whole and not merged, so a still gives á.
    EXPECT_EQ(twice.deadKeys().size(), 1u);
    EXPECT_EQ(twice.text({optioned(8), plainKey(4)}, true), "á");
}

TEST(KeyboardLayoutModel, StrokesOfATextConcatenateItsCharacters) {
    auto layout = accentLayout();
    // Empty text gives an empty list, which is a success; the missing value is kept for text that
    // can't be typed.
    EXPECT_EQ(layout.strokes(""), Strokes{});
    // The space is a stroke on key 44 and é takes two strokes, so four characters give five
    // strokes.
    EXPECT_EQ(layout.strokes("ae é"),
              (Strokes{plainKey(4), plainKey(8), plainKey(44), optioned(8), plainKey(8)}));
    // One character that can't be typed voids the whole result, so a caller doesn't get the
    // strokes of just a part.
    EXPECT_EQ(layout.strokes("aze"), std::nullopt);
    EXPECT_EQ(layout.strokes("z"), std::nullopt);
}

TEST(KeyboardLayoutModel, ShortcutKeyIsOnePlainStroke) {
    auto layout = fixtureLayout({{20, 0, U'a'}, {5, 1, U'b'}, {6, 2, U'c'}, {8, 2, U'´'}, {8, 0, U'e'}},
                                {KeyboardLayout::DeadKey::make(8, 2, U"eé")});
    // The result is a bare usage without modifiers, so it can only name a key that gives the
    // character in layer 0.
    EXPECT_EQ(layout.shortcutKey("a"), 20);
    EXPECT_EQ(layout.shortcutKey("b"), std::nullopt);  // needs Shift
    EXPECT_EQ(layout.shortcutKey("c"), std::nullopt);  // needs Option
    EXPECT_EQ(layout.shortcutKey("é"), std::nullopt);  // needs a dead key
    EXPECT_EQ(layout.shortcutKey("z"), std::nullopt);
}

TEST(KeyboardLayoutModel, TypesLatinLettersWhenEachLetterIsOnePlainKey) {
    std::vector<FixtureCell> letters;
    // The letters land on usages 4 to 29: z is 4 + 25.
    for (char32_t c = U'a'; c <= U'z'; ++c) letters.push_back({std::uint16_t(4 + (c - U'a')), 0, c});
    EXPECT_TRUE(fixtureLayout(letters).typesLatinLetters());

    auto shiftedQ = letters;
    // Index 16 is q, on usage 4 + 16 = 20. In layer 1 it needs Shift, and one such letter is
    // enough for the answer to be false.
    shiftedQ[16] = {20, 1, U'q'};
    EXPECT_FALSE(fixtureLayout(shiftedQ).typesLatinLetters());

    auto deadA = letters;
    // The cell of key 4 still holds a, but the dead key takes the stroke over, so no plain key
    // types a any more.
    EXPECT_FALSE(fixtureLayout(deadA, {KeyboardLayout::DeadKey::make(4, 0, U"`à")}).typesLatinLetters());
    EXPECT_TRUE(KeyboardLayout::us().typesLatinLetters());
}

TEST(KeyboardLayoutModel, CharacterAndDeadKeyTextReadOneCell) {
    auto layout = accentLayout();
    EXPECT_EQ(layout.character(8, 0), U'e');
    // The cell holds ´, yet character() gives no value, because the stroke alone does not type it;
    // deadKeyText() below reads the same cell.
    EXPECT_EQ(layout.character(8, 2), std::nullopt);   // a dead key
    EXPECT_EQ(layout.character(9, 0), std::nullopt);   // an empty cell
    EXPECT_EQ(layout.character(79, 0), std::nullopt);  // no cell
    EXPECT_EQ(layout.character(8, 4), std::nullopt);   // no such layer
    EXPECT_EQ(layout.character(8, -1), std::nullopt);
    EXPECT_EQ(layout.deadKeyText(8, 2), "´");
    EXPECT_EQ(layout.deadKeyText(8, 0), "e");  // any cell reads as text
    // Where there is nothing to show, deadKeyText() gives an empty string and not a missing value.
    // That covers an empty cell, Space, which has no cell, and a layer out of range.
    EXPECT_EQ(layout.deadKeyText(10, 2), "");
    EXPECT_EQ(layout.deadKeyText(44, 0), "");
    EXPECT_EQ(layout.deadKeyText(8, 7), "");
}

TEST(KeyboardLayoutModel, TextTypedByStrokesReadsDeadKeys) {
    auto layout = accentLayout();
    const HIDStroke acute = optioned(8);
    const HIDStroke grave = optioned(10);  // own cell empty, composes e
    const HIDStroke arrow = plainKey(79);
    struct Case {
        const char* what;
        Strokes strokes;
        bool strict;
        std::optional<std::string> text;
    };
    // A dead key waits for the next stroke. For acute, acute, e the second acute pushes the first
    // out as ´ and waits itself, then e composes with it, giving "´é". In grave, e, grave the last
    // one is still waiting at the end and adds its empty accent, leaving "è". In the lenient
    // reading a skipped key does not end the wait.
    const Case cases[] = {
        {"nothing", {}, true, ""},
        {"plain keys", {plainKey(4), plainKey(8)}, true, "ae"},
        {"a dead key alone gives its accent", {acute}, true, "´"},
        {"a dead key then Space gives the accent alone", {acute, plainKey(44)}, true, "´"},
        {"Shift+Space is a space too", {acute, shifted(44)}, true, "´"},
        {"a dead key composes", {acute, plainKey(8)}, true, "é"},
        {"a dead key before a letter it doesn't compose", {acute, plainKey(4)}, true, "´a"},
        {"two dead keys: the first one's accent, the second pending",
         {acute, acute, plainKey(8)},
         true,
         "´é"},
        {"a dead key with an empty cell composes but shows nothing alone",
         {grave, plainKey(8), grave},
         true,
         "è"},
        {"a dead key before a fixed key", {acute, plainKey(40)}, true, "´\n"},
        {"fixed keys in any layer", {optioned(40), {43, true, true}, shifted(44)}, true, "\n\t "},
        {"strict: a key without a cell spoils everything", {plainKey(4), arrow}, true, std::nullopt},
        {"strict: an empty cell spoils everything", {plainKey(4), plainKey(9)}, true, std::nullopt},
        {"lenient: a key without a cell is skipped", {plainKey(4), arrow, plainKey(8)}, false, "ae"},
        {"lenient: a pending dead key stays pending over a skipped key",
         {acute, arrow, plainKey(8)},
         false,
         "é"},
        {"lenient: a pending dead key flushes at the end", {plainKey(4), acute, arrow}, false, "a´"},
    };
    for (const Case& c : cases) EXPECT_EQ(layout.text(c.strokes, c.strict), c.text) << c.what;
}

TEST(KeyboardLayoutModel, TextTypedWithAnotherLayoutsKeys) {
    // q and a exchanged; nothing on the digit keys.
    auto swapped = fixtureLayout({{4, 0, U'q'}, {20, 0, U'a'}, {8, 0, U'e'}, {8, 2, U'´'}},
                                 {KeyboardLayout::DeadKey::make(8, 2, U"eé")});
    // Key 30 has a cell here but not in swapped. For "a1Ωe" below, a is key 4, which swapped reads
    // as q; 1 is key 30 and is skipped; Ω has no key here and passes through; e is key 8 in both.
    // The result is "qΩe".
    auto straight = fixtureLayout({{4, 0, U'a'}, {20, 0, U'q'}, {8, 0, U'e'}, {30, 0, U'1'}}, {}, "Straight");
    // The argument layout supplies the keys and the receiving one reads them: straight types q
    // with key 20, which swapped reads as a.
    EXPECT_EQ(swapped.text("qa", straight), "aq");
    // A character the other layout can't type is passed through; the keys
    // before it are read first. Keys with no character here are skipped.
    EXPECT_EQ(swapped.text("a1Ωe", straight), "qΩe");
    EXPECT_EQ(swapped.text("", straight), "");
    // The same layout reads its own keys back, dead keys included.
    EXPECT_EQ(swapped.text("é e", swapped), "é e");
}

TEST(KeyboardLayoutModel, NormalizedIsTheComparisonForm) {
    struct Case {
        const char* text;
        const char* normalized;
    };
    // Letters are lowered but keep their accents, curly quotes and guillemets become straight
    // quotes, and no-break and thin spaces are dropped even between letters. A plain space goes
    // when it stands beside a double quote, on either side, but only one of them: two before a
    // quote leave one.
    const Case cases[] = {
        {"L’Été", "l'été"},
        {"«\u00A0Oui\u00A0»", "\"oui\""},
        {"« Oui »", "\"oui\""},
        {"‘quoted’", "'quoted'"},
        {"say “hi” now", "say\"hi\"now"},
        {"a\u202Fb\u2009c", "abc"},
        {"two  \"spaces", "two \"spaces"},  // one space before the quote goes
        {"ÀB", "àb"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyboardLayout::normalized(c.text), c.normalized) << c.text;
}

TEST(KeyboardLayoutModel, ExplainsWhatAFieldShowsFromItsStart) {
    auto layout = accentLayout();
    // The field has to start with the text these strokes type. Case and the encoding of é make no
    // difference, but a missing accent does.
    const Strokes typedAE = {plainKey(4), optioned(8), plainKey(8)};  // "aé"
    EXPECT_TRUE(layout.explains("aé", typedAE));
    EXPECT_TRUE(layout.explains("AÉ and more", typedAE));
    EXPECT_TRUE(layout.explains("ae\u0301", typedAE));  // canonically equal
    EXPECT_FALSE(layout.explains("xaé", typedAE));      // not from the start
    EXPECT_FALSE(layout.explains("ae", typedAE));
    EXPECT_FALSE(layout.explains("aé", {plainKey(4), plainKey(79)}));  // strict reading fails
    // Only dead keys with empty cells type nothing to compare.
    EXPECT_FALSE(layout.explains("anything", {optioned(10)}));
    // No strokes type an empty text, which is a prefix of anything, so it must not count as an
    // explanation.
    EXPECT_FALSE(layout.explains("", {}));
    // A prefix that ends inside a character doesn't count.
    EXPECT_FALSE(layout.explains("e\u0353", {plainKey(8)}));
}

TEST(KeyboardLayoutModel, IsoVariantExchangesTheGraveAndSectionKeys) {
    auto base = fixtureLayout({{53, 0, U'<'}, {100, 0, U'^'}, {53, 1, U'>'}, {100, 2, U'¨'}, {8, 0, U'e'}},
                              {KeyboardLayout::DeadKey::make(100, 2, U"eë")}, "Base");
    // The cells of keys 53 and 100 change places in each layer and their dead keys go with them.
    auto iso = base.iso();
    EXPECT_EQ(iso.id(), "Base+iso");
    EXPECT_EQ(iso.name(), "A fixture");
    EXPECT_EQ(iso.character(100, 0), U'<');
    EXPECT_EQ(iso.character(53, 0), U'^');
    EXPECT_EQ(iso.character(100, 1), U'>');
    // Key 100 has no cell in layer 1 of the base, and the exchange carries that emptiness over to
    // key 53.
    EXPECT_EQ(iso.character(53, 1), std::nullopt);
    ASSERT_EQ(iso.deadKeys().count({53, 2}), 1u);
    // The usage is held twice, in the map key and in the DeadKey itself, and both have to follow
    // the move.
    EXPECT_EQ(iso.deadKeys().at({53, 2}).usage, 53);
    EXPECT_EQ(iso.deadKeys().at({53, 2}).composes, base.deadKeys().at({100, 2}).composes);
    EXPECT_EQ(iso.deadKeys().count({100, 2}), 0u);
    EXPECT_EQ(iso.characterStrokes("<"), Strokes{plainKey(100)});
    EXPECT_EQ(iso.characterStrokes("ë"), (Strokes{optioned(53), plainKey(8)}));
    EXPECT_EQ(base.characterStrokes("ë"), (Strokes{optioned(100), plainKey(8)}));
    // Exchanging twice restores the layers, but the suffix is added each time, so layouts with
    // equal layers can have different ids.
    EXPECT_EQ(iso.iso().id(), "Base+iso+iso");
    EXPECT_EQ(iso.iso().layers(), base.layers());
}

TEST(KeyboardLayoutModel, UsTypesThroughTheUsKeyMapButItsIsoVariantThroughItsKeys) {
    const KeyboardLayout& us = KeyboardLayout::us();
    auto usIso = us.iso();
    EXPECT_EQ(us.characterStrokes("é"), (Strokes{optioned(8), plainKey(8)}));
    // The U.S. key map has no ∑; the layout's own keys do.
    EXPECT_EQ(us.characterStrokes("∑"), std::nullopt);
    EXPECT_EQ(usIso.characterStrokes("∑"), Strokes{optioned(26)});
    // keys() holds ∑ for the U.S. layout although characterStrokes() finds nothing, so the two
    // can't stand in for each other there.
    EXPECT_EQ(us.keys().at("∑"), Strokes{optioned(26)});
    // The ISO variant's grave key carries § and ±, its § key ` and ~.
    EXPECT_EQ(usIso.character(53, 0), U'§');
    EXPECT_EQ(usIso.character(53, 1), U'±');
    EXPECT_EQ(usIso.character(100, 0), U'`');
    EXPECT_EQ(usIso.character(100, 1), U'~');
    EXPECT_EQ(usIso.characterStrokes("`"), Strokes{plainKey(100)});
    // The grave dead key moves from key 53 to key 100 with its cells, so à is Option with key 100
    // and then a on key 4.
    EXPECT_EQ(usIso.characterStrokes("à"), (Strokes{optioned(100), plainKey(4)}));
}

TEST(KeyboardLayoutModel, LayerStringsAreSplitIntoScalars) {
    // A combining mark and a private-use character are cells like others.
    auto layout = fixtureLayout({{5, 2, 0x306}, {14, 3, 0xF8FF}});
    EXPECT_EQ(layout.character(5, 2), char32_t(0x306));
    // Key 5 is not a dead key here, so the mark takes one stroke and no Space after it.
    EXPECT_EQ(layout.characterStrokes("\u0306"), Strokes{optioned(5)});
    EXPECT_EQ(layout.characterStrokes("\uF8FF"), (Strokes{{14, true, true}}));
    // The strict reading would give no value for an empty cell, so this also shows that a
    // private-use scalar counts as filled.
    EXPECT_EQ(layout.text({{14, true, true}}, true), "\uF8FF");
}

TEST(KeyboardLayoutModelDeathTest, StopsOnALayerThatIsNot48Cells) {
    std::u32string full(48, U'x');
    std::u32string shorter(47, U'x');
    // Only the third layer is one cell short, so checking the first layer alone would not be
    // enough. EXPECT_DEATH runs the constructor in a child process, and "48" has to appear in what
    // it prints to standard error as it stops.
    EXPECT_DEATH(KeyboardLayout("Short", "Short", {full, full, shorter, full}, {}), "48");
}
