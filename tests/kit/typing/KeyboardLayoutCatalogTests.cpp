#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/Text.h"
#include "typing/KeyboardInputMode.h"
#include "typing/KeyboardLayout.h"

using namespace tolvane;

namespace {

// Every layout the catalogue holds: the common ones, the further ones and
// the ISO variant of each.
std::vector<KeyboardLayout> everyCatalogueLayout() {
    std::vector<KeyboardLayout> all = KeyboardLayout::candidates();
    for (const KeyboardLayout& layout : KeyboardLayout::more()) {
        all.push_back(layout);
        all.push_back(layout.iso());
    }
    return all;
}

const KeyboardLayout& furtherLayout(std::string_view id) {
    for (const KeyboardLayout& layout : KeyboardLayout::more())
        if (layout.id() == id) return layout;
    throw std::runtime_error("no further layout " + std::string(id));
}

HIDStroke catalogKey(std::uint16_t usage, int layer = 0) {
    return {usage, (layer & 1) != 0, (layer & 2) != 0};
}

}  // namespace

TEST(KeyboardLayoutCatalog, UsIsTheFirstCommonLayout) {
    EXPECT_EQ(KeyboardLayout::us().id(), "US");
    EXPECT_EQ(KeyboardLayout::us().name(), "U.S.");
    EXPECT_EQ(&KeyboardLayout::us(), &KeyboardLayout::common().front());
    EXPECT_EQ(KeyboardLayout::us().deadKeys().size(), 5u);
}

TEST(KeyboardLayoutCatalog, CandidatesAreTheCommonLayoutsThenTheirIsoVariants) {
    const auto& common = KeyboardLayout::common();
    const auto& candidates = KeyboardLayout::candidates();
    ASSERT_EQ(candidates.size(), 2 * common.size());
    for (std::size_t i = 0; i < common.size(); ++i) {
        EXPECT_EQ(candidates[i].id(), common[i].id());
        EXPECT_EQ(candidates[common.size() + i].id(), common[i].id() + "+iso");
        EXPECT_EQ(candidates[common.size() + i].name(), common[i].name());
    }
    ASSERT_EQ(candidates.size(), 104u);
    EXPECT_EQ(candidates[0].id(), "US");
    EXPECT_EQ(candidates[51].id(), "Colemak");
    EXPECT_EQ(candidates[52].id(), "US+iso");
    EXPECT_EQ(candidates[103].id(), "Colemak+iso");
}

TEST(KeyboardLayoutCatalog, FurtherLayoutsInTheirOrder) {
    const std::vector<std::string> ids = {
        "ABC-India",
        "Akan",
        "Albanian",
        "Anjal",
        "Apache",
        "Azeri",
        "Chickasaw",
        "Chochenyo",
        "Choctaw",
        "Comanche",
        "Dvorak - Left",
        "Dvorak - Right",
        "Finnish Extended",
        "FinnishSami-PC",
        "Guadeloupean-Creole",
        "Guarani",
        "Hausa",
        "Hawaiian",
        "Igbo",
        "Inari Sami",
        "Irish Extended",
        "Julev Sami",
        "Julev Sami - Norway",
        "Kabyle-AZERTY",
        "Kabyle-QWERTY",
        "Kiowa",
        "Kurdish-Kurmanji",
        "Lithuanian-LST1582",
        "Maori",
        "Mikmaw",
        "Mvskoke",
        "Navajo",
        "Nez Perce",
        "Northern Sami",
        "Norwegian Extended",
        "NorwegianSami-PC",
        "Pite Sami",
        "Salish-QWERTY",
        "Sami-PC",
        "Skolt Sami",
        "Southern Sami",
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
        "Turkmen",
        "Ume Sami",
        "Unicode Hex Input",
        "Vietnamese",
        "Wixarika",
        "Wolastoqey",
        "Yoruba",
    };
    std::vector<std::string> seen;
    for (const KeyboardLayout& layout : KeyboardLayout::more()) {
        seen.push_back(layout.id());
        EXPECT_EQ(layout.name(), layout.id());
    }
    EXPECT_EQ(seen, ids);
}

TEST(KeyboardLayoutCatalog, IdsAreUniqueOverEveryLayoutAndVariant) {
    std::set<std::string> ids;
    auto all = everyCatalogueLayout();
    for (const KeyboardLayout& layout : all) EXPECT_TRUE(ids.insert(layout.id()).second) << layout.id();
    EXPECT_EQ(ids.size(), 2 * (KeyboardLayout::common().size() + KeyboardLayout::more().size()));
}

TEST(KeyboardLayoutCatalog, NamedFindsIdsExactly) {
    struct Case {
        const char* id;
        bool found;
    };
    const Case cases[] = {
        {"US", true},
        {"US+iso", true},
        {"Vietnamese", true},
        {"Vietnamese+iso", true},
        {"Julev Sami - Norway+iso", true},
        {"US+iso+iso", false},
        {"us", false},
        {"vietnamese", false},
        {"U.S.", false},
        {"", false},
        {"+iso", false},
        {"Vietnamese ", false},
    };
    for (const Case& c : cases) {
        auto layout = KeyboardLayout::named(c.id);
        EXPECT_EQ(layout.has_value(), c.found) << c.id;
        if (layout) {
            EXPECT_EQ(layout->id(), c.id);
        }
    }
}

TEST(KeyboardLayoutCatalog, IosNamesLeadToCatalogueIds) {
    const auto& names = KeyboardLayout::iosNames();
    EXPECT_EQ(names.size(), 134u);
    for (const auto& entry : names) EXPECT_EQ(entry.second.find("+iso"), std::string::npos) << entry.first;

    struct Case {
        const char* iosName;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"ABC", "US"},
        {"Brazilian", "US"},  // not a Brazilian layout
        {"Brazilian - Pro", "Brazilian-Pro"},
        {"USInternational-PC", "Brazilian-Pro"},
        {"Spanish - ISO", "Spanish-ISO"},
        {"Spanish", "Spanish"},
        {"Serbian-Latin", "Slovenian"},
        {"ABC-AZERTY", "French"},
        {"Swiss German", "SwissGerman"},
        {"Australian", "US"},
        {"US", "US"},
        {"NewZealand", "Maori"},
        {"Samoan", "Hawaiian"},
        {"Kaingang", "Guarani"},
        {"Nheengatu", "Guarani"},
        {"Haitian-Creole", "Guadeloupean-Creole"},
        {"Martinican-Creole", "Guadeloupean-Creole"},
        {"Julev Sami - Norway", "Julev Sami - Norway"},
        {"Unicode Hex Input", "Unicode Hex Input"},
        {"abc", std::nullopt},  // names match exactly, case included
        {"Spanish-ISO", std::nullopt},
        {"Maori+iso", std::nullopt},
        {"U.S.", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto layout = KeyboardLayout::namedOnIOS(c.iosName);
        EXPECT_EQ(layout ? std::optional<std::string>(layout->id()) : std::nullopt, c.id) << c.iosName;
    }
    // Every id of the two lists is the target of some name, and every target
    // is one of them.
    std::set<std::string> targets;
    for (const auto& entry : names) {
        EXPECT_TRUE(KeyboardLayout::named(entry.second)) << entry.first << " -> " << entry.second;
        targets.insert(entry.second);
    }
    for (const auto* list : {&KeyboardLayout::common(), &KeyboardLayout::more()})
        for (const KeyboardLayout& layout : *list) EXPECT_TRUE(targets.count(layout.id())) << layout.id();
    // An id of the catalogue that is no iOS name finds nothing.
    ASSERT_TRUE(KeyboardLayout::named("US+iso"));
    EXPECT_EQ(KeyboardLayout::namedOnIOS("US+iso"), std::nullopt);
}

TEST(KeyboardLayoutCatalog, EveryCharacterOfEveryLayoutTypesItselfBack) {
    for (const KeyboardLayout& layout : everyCatalogueLayout()) {
        for (const auto& entry : layout.keys()) {
            // Return types a line feed, whichever of the two asked for it.
            std::string expected = entry.first == "\r" ? "\n" : entry.first;
            auto typed = layout.text(entry.second, true);
            ASSERT_TRUE(typed) << layout.id() << " " << entry.first;
            EXPECT_EQ(text::nfc(*typed), expected) << layout.id();
        }
    }
}

TEST(KeyboardLayoutCatalog, LayoutsOfLatinLanguagesTypeEachLetterWithOnePlainKey) {
    std::set<std::string> checked;
    for (const auto& entry : KeyboardInputMode::automaticLayoutList()) {
        auto layout = KeyboardLayout::namedOnIOS(entry.second);
        if (!layout || !checked.insert(layout->id()).second) continue;
        EXPECT_TRUE(layout->typesLatinLetters()) << layout->id() << " for " << entry.first;
    }
    EXPECT_TRUE(checked.count("Northern Sami"));
    EXPECT_TRUE(checked.count("Maori"));
}

TEST(KeyboardLayoutCatalog, FurtherLayoutsWithoutOrWithEmptyDeadKeys) {
    for (const char* id : {"Anjal", "Hawaiian", "Lithuanian-LST1582", "Nez Perce"})
        EXPECT_TRUE(furtherLayout(id).deadKeys().empty()) << id;
    for (const char* id : {"Apache", "Unicode Hex Input"}) {
        const auto& deadKeys = furtherLayout(id).deadKeys();
        EXPECT_TRUE(std::any_of(deadKeys.begin(), deadKeys.end(), [](const auto& entry) {
            return entry.second.composes.empty();
        })) << id;
    }
}

TEST(KeyboardLayoutCatalog, LayoutsWithTheSameCellsOnTheIsoKeysTypeLikeTheirVariant) {
    for (const char* id : {"LatinAmerican", "Guarani", "Lithuanian-LST1582", "Wixarika"}) {
        auto found = KeyboardLayout::named(id);
        ASSERT_TRUE(found) << id;
        const KeyboardLayout& base = *found;
        auto variant = KeyboardLayout::named(std::string(id) + "+iso");
        ASSERT_TRUE(variant) << id;
        EXPECT_EQ(variant->layers(), base.layers()) << id;
        EXPECT_EQ(variant->keys(), base.keys()) << id;
    }
}

TEST(KeyboardLayoutCatalog, IsoVariantsOfCommonLayoutsMoveTheirDeadKeys) {
    auto german = KeyboardLayout::named("German");
    auto variant = KeyboardLayout::named("German+iso");
    ASSERT_TRUE(german && variant);
    // The circumflex dead key on the section key moves to the grave key.
    ASSERT_TRUE(german->deadKeys().count({100, 0}));
    ASSERT_TRUE(variant->deadKeys().count({53, 0}));
    EXPECT_FALSE(variant->deadKeys().count({100, 0}));
    EXPECT_EQ(variant->deadKeys().at({53, 0}).usage, 53);
    EXPECT_EQ(variant->deadKeys().at({53, 0}).composes, german->deadKeys().at({100, 0}).composes);
    EXPECT_EQ(variant->text({catalogKey(53), catalogKey(4)}, true), "â");
    // < and > of the grave key move to the section key.
    EXPECT_EQ(german->character(53, 0), U'<');
    EXPECT_EQ(german->character(53, 1), U'>');
    EXPECT_EQ(variant->character(100, 0), U'<');
    EXPECT_EQ(variant->character(100, 1), U'>');
    EXPECT_EQ(variant->characterStrokes("<"), std::vector<HIDStroke>{catalogKey(100)});
    EXPECT_EQ(variant->name(), german->name());
}

TEST(KeyboardLayoutCatalog, UnicodeHexInputHasDeadHexDigitsWithOption) {
    const KeyboardLayout& hex = furtherLayout("Unicode Hex Input");
    EXPECT_EQ(hex.layers()[0], KeyboardLayout::us().layers()[0]);
    EXPECT_EQ(hex.layers()[1], KeyboardLayout::us().layers()[1]);
    EXPECT_EQ(hex.deadKeys().size(), 32u);
    const std::u32string hexDigits = U"abcdef0123456789";
    for (int layer = 2; layer < 4; ++layer) {
        for (std::size_t cell = 0; cell < 48; ++cell) {
            std::uint16_t usage = KeyboardLayout::keyUsages[cell];
            bool isHexDigit = hexDigits.find(KeyboardLayout::us().layers()[0][cell]) != std::u32string::npos;
            EXPECT_EQ(hex.layers()[layer][cell], isHexDigit ? U' ' : U'\0') << usage << "/" << layer;
            auto dead = hex.deadKeys().find({usage, layer});
            ASSERT_EQ(dead != hex.deadKeys().end(), isHexDigit) << usage << "/" << layer;
            if (isHexDigit) {
                EXPECT_TRUE(dead->second.composes.empty());
            }
        }
    }
    // Option+1, Option+F, Option+Shift+3: three dead keys, nothing shown but their spaces.
    EXPECT_EQ(hex.text({catalogKey(30, 2), catalogKey(9, 2), catalogKey(32, 3)}, true), "   ");
    EXPECT_EQ(hex.text({catalogKey(10, 2)}, true), std::nullopt);
}

TEST(KeyboardLayoutCatalog, VietnameseVowelsTakeTheToneTypedNext) {
    const KeyboardLayout& vietnamese = furtherLayout("Vietnamese");
    const HIDStroke grave = catalogKey(53), tilde = catalogKey(53, 1), acute = catalogKey(8, 2);
    struct Case {
        std::vector<HIDStroke> strokes;
        const char* text;
    };
    const Case cases[] = {
        {{catalogKey(4), grave}, "à"},
        {{catalogKey(4), tilde}, "ã"},
        {{catalogKey(4), acute}, "á"},
        {{catalogKey(30), grave}, "ằ"},
        {{catalogKey(30), tilde}, "ẵ"},
        {{catalogKey(30), acute}, "ắ"},
        {{catalogKey(4, 1), acute}, "Á"},
        {{catalogKey(47), acute}, "ứ"},
        {{catalogKey(4)}, ""},  // the vowel's own cell is empty
        {{catalogKey(4), catalogKey(5)}, "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(vietnamese.text(c.strokes, true), c.text) << c.text;
    for (std::uint16_t usage : {4, 8, 12, 18, 24, 28, 30, 31, 32, 33, 47, 48}) {
        for (int layer = 0; layer < 2; ++layer) {
            EXPECT_TRUE(vietnamese.deadKeys().count({usage, layer})) << usage << "/" << layer;
            EXPECT_EQ(vietnamese.deadKeyText(usage, layer), "") << usage << "/" << layer;
        }
    }
    EXPECT_EQ(vietnamese.character(4, 2), U'å');
    EXPECT_EQ(vietnamese.character(5, 2), char32_t(0x306));
    // Dead keys without a character of their own add nothing to the key map:
    // the toned vowels are read back, not typed.
    EXPECT_EQ(vietnamese.characterStrokes("ắ"), std::nullopt);
    EXPECT_EQ(vietnamese.characterStrokes("a"), std::nullopt);
    EXPECT_FALSE(vietnamese.typesLatinLetters());
}
