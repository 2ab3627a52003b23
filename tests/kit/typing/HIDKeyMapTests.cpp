#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/TolvaneError.h"
#include "foundation/Text.h"
#include "typing/HIDButtons.h"
#include "typing/HIDKeyMap.h"

using namespace tolvane;

namespace {

std::string keyMapShown(const std::optional<std::vector<HIDStroke>>& strokes) {
    if (!strokes) return "nothing";
    std::string shown;
    for (const auto& stroke : *strokes) {
        if (!shown.empty()) shown += " ";
        shown += std::to_string(stroke.usage);
        if (stroke.shift) shown += "+shift";
        if (stroke.option) shown += "+option";
    }
    return shown;
}

}  // namespace

TEST(HIDKeyMap, MacKeyCodesTurnIntoUsagesAndBack) {
    struct Case {
        std::uint16_t keyCode;
        std::optional<std::uint16_t> usage;
    } cases[] = {
        {0, 4},     {11, 5},    {6, 29},    {18, 30},   {29, 39},   {36, 40},   {53, 41},
        {51, 42},   {48, 43},   {49, 44},   {27, 45},   {42, 49},   {41, 51},   {50, 53},
        {44, 56},   {57, 57},   {122, 58},  {111, 69},  {115, 74},  {117, 76},  {121, 78},
        {124, 79},  {126, 82},  {76, 88},   {59, 224},  {56, 225},  {58, 226},  {55, 227},
        {62, 228},  {54, 231},
        // ISO's extra key, other keypad keys, F13, Help, Fn: no row.
        {10, std::nullopt}, {82, std::nullopt}, {105, std::nullopt}, {114, std::nullopt},
        {63, std::nullopt}, {127, std::nullopt}, {500, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HIDKeyMap::usageForMacKeyCode(c.keyCode), c.usage) << c.keyCode;
        if (c.usage) {
            EXPECT_EQ(HIDKeyMap::macKeyCodeForUsage(*c.usage), c.keyCode) << c.keyCode;
        }
    }
    EXPECT_EQ(HIDKeyMap::macKeyCodeForUsage(100), std::nullopt);
    EXPECT_EQ(HIDKeyMap::macKeyCodeForUsage(HIDKeyMap::leftCommand), 55);
    EXPECT_EQ(HIDKeyMap::macKeyCodeForUsage(50), std::nullopt);
}

TEST(HIDKeyMap, TheKeyCodeTableHas83RowsAndTurnsAroundWithoutLoss) {
    std::set<std::uint16_t> usages;
    int rows = 0;
    for (std::uint16_t keyCode = 0; keyCode < 256; ++keyCode) {
        const auto usage = HIDKeyMap::usageForMacKeyCode(keyCode);
        if (!usage) continue;
        ++rows;
        usages.insert(*usage);
        EXPECT_EQ(HIDKeyMap::macKeyCodeForUsage(*usage), keyCode) << keyCode;
    }
    EXPECT_EQ(rows, 83);
    EXPECT_EQ(usages.size(), 83u);
}

TEST(HIDKeyMap, UsageOfACharacterOnTheUSLayout) {
    struct Case {
        const char* character;
        std::optional<HIDKeyMap::KeyUsage> usage;
    } cases[] = {
        {"a", HIDKeyMap::KeyUsage{4, false}},   {"z", HIDKeyMap::KeyUsage{29, false}},
        {"A", HIDKeyMap::KeyUsage{4, true}},    {"Z", HIDKeyMap::KeyUsage{29, true}},
        {"1", HIDKeyMap::KeyUsage{30, false}},  {"9", HIDKeyMap::KeyUsage{38, false}},
        {"0", HIDKeyMap::KeyUsage{39, false}},  {"!", HIDKeyMap::KeyUsage{30, true}},
        {"@", HIDKeyMap::KeyUsage{31, true}},   {")", HIDKeyMap::KeyUsage{39, true}},
        {"~", HIDKeyMap::KeyUsage{53, true}},   {"`", HIDKeyMap::KeyUsage{53, false}},
        {"\n", HIDKeyMap::KeyUsage{40, false}}, {"\r", HIDKeyMap::KeyUsage{40, false}},
        {"\t", HIDKeyMap::KeyUsage{43, false}}, {" ", HIDKeyMap::KeyUsage{44, false}},
        {"\\", HIDKeyMap::KeyUsage{49, false}}, {"|", HIDKeyMap::KeyUsage{49, true}},
        {"\"", HIDKeyMap::KeyUsage{52, true}},  {"?", HIDKeyMap::KeyUsage{56, true}},
        // The CR LF pair is one character and has no row.
        {"\r\n", std::nullopt},
        // Typed with Option or a dead key, or not at all: no plain usage.
        {"\u00E7", std::nullopt}, {"\u00E9", std::nullopt}, {"\u00E4", std::nullopt},
        {"\U0001F600", std::nullopt}, {"", std::nullopt}, {"ab", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HIDKeyMap::usageFor(c.character), c.usage) << c.character;
}

TEST(HIDKeyMap, StrokesTypeCharactersWithOptionAndDeadKeys) {
    struct Case {
        const char* character;
        const char* strokes;
    } cases[] = {
        {"a", "4"},
        {"Q", "20+shift"},
        {"\n", "40"},
        {"_", "45+shift"},
        // Option layer
        {"\u00E7", "6+option"},         // ç
        {"\u00C7", "6+shift+option"},   // Ç
        {"\u20AC", "31+shift+option"},  // €
        {"\u2122", "31+option"},        // ™
        {"\u2013", "45+option"},        // en dash
        {"\u2014", "45+shift+option"},  // em dash
        {"\u2019", "48+shift+option"},  // right single quote
        {"\u2026", "51+option"},        // ellipsis
        {"\u00BF", "56+shift+option"},  // ¿
        {"\u00F7", "56+option"},        // ÷
        {"\u00A9", "10+option"},        // ©
        // Dead keys: the accent with Option, then the letter as itself.
        {"\u00E9", "8+option 8"},              // é
        {"\u00C9", "8+option 8+shift"},        // É
        {"\u00E8", "53+option 8"},             // è
        {"\u00EE", "12+option 12"},            // î
        {"\u0178", "24+option 28+shift"},      // Ÿ
        {"\u00FC", "24+option 24"},            // ü
        {"\u00E3", "17+option 4"},             // ã
        {"\u00F1", "17+option 17"},            // ñ
        {"\u00D1", "17+option 17+shift"},      // Ñ
        // The decomposed spelling is the same character.
        {"e\u0301", "8+option 8"},
        {"n\u0303", "17+option 17"},
        // Letters a dead key doesn't take, or more than one mark, or none at all.
        {"\u1EBD", "nothing"},     // ẽ: e is not a tilde base
        {"\u00FD", "nothing"},     // ý: y is not an acute base
        {"\u01D8", "nothing"},     // ǘ: three scalars
        {"\u0107", "nothing"},     // ć
        {"\u0301", "nothing"},     // the mark alone
        {"\r\n", "nothing"},
        {"\U0001F600", "nothing"},
        {"\u00E0\u0323", "nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(keyMapShown(HIDKeyMap::strokesFor(c.character)), c.strokes) << c.character;
}

TEST(HIDKeyMap, EveryPrintableASCIICharacterHasOneStrokeWithoutOption) {
    for (char c = 0x20; c < 0x7F; ++c) {
        const std::string character(1, c);
        const auto strokes = HIDKeyMap::strokesFor(character);
        ASSERT_TRUE(strokes.has_value()) << character;
        ASSERT_EQ(strokes->size(), 1u) << character;
        EXPECT_FALSE(strokes->front().option) << character;
        const auto usage = HIDKeyMap::usageFor(character);
        ASSERT_TRUE(usage.has_value()) << character;
        EXPECT_EQ(strokes->front().usage, usage->usage) << character;
        EXPECT_EQ(strokes->front().shift, usage->shift) << character;
    }
}

TEST(HIDKeyMap, TheOptionLayerHas36CharactersOnDistinctKeys) {
    std::set<std::pair<std::uint16_t, bool>> keys;
    int optionCharacters = 0;
    for (char32_t scalar = 0x80; scalar < 0x10000; ++scalar) {
        if (scalar >= 0xD800 && scalar < 0xE000) continue;
        const std::string character = text::fromUTF32(std::u32string(1, scalar));
        // Singletons such as the Kelvin sign compose to a character of the table.
        if (text::nfc(character) != character) continue;
        const auto strokes = HIDKeyMap::strokesFor(character);
        if (!strokes || strokes->size() != 1) continue;
        const auto& stroke = strokes->front();
        EXPECT_TRUE(stroke.option) << static_cast<std::uint32_t>(scalar);
        ++optionCharacters;
        EXPECT_TRUE(keys.emplace(stroke.usage, stroke.shift).second) << static_cast<std::uint32_t>(scalar);
    }
    EXPECT_EQ(optionCharacters, 36);
}

TEST(HIDButtons, TablesForPhonesAndWatches) {
    struct Case {
        HardwareButton button;
        std::optional<HIDButtonPress> phone, watch;
    } cases[] = {
        {HardwareButton::home, HIDButtonPress{0x0C, 0x40, 80}, HIDButtonPress{0x0C, 0x40, 80}},
        {HardwareButton::lock, HIDButtonPress{0x0C, 0x30, 200}, HIDButtonPress{0x0C, 0x95, 200}},
        {HardwareButton::volumeUp, HIDButtonPress{0x0C, 0xE9, 80}, std::nullopt},
        {HardwareButton::volumeDown, HIDButtonPress{0x0C, 0xEA, 80}, std::nullopt},
        {HardwareButton::mute, HIDButtonPress{0x0C, 0xE2, 80}, HIDButtonPress{0xFF01, 0x0200, 80}},
        {HardwareButton::siri, HIDButtonPress{0x0C, 0xCF, 1200}, HIDButtonPress{0x0C, 0x40, 1200}},
        {HardwareButton::select, std::nullopt, std::nullopt},
        {HardwareButton::menu, std::nullopt, std::nullopt},
        {HardwareButton::playPause, HIDButtonPress{0x0C, 0xCD, 80}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string name(title(c.button));
        EXPECT_EQ(HIDButtons::usage(c.button), c.phone) << name;
        EXPECT_EQ(HIDButtons::watchUsage(c.button), c.watch) << name;
        if (c.phone) {
            EXPECT_EQ(HIDButtons::usage(c.button, false), *c.phone) << name;
        }
        if (c.watch) {
            EXPECT_EQ(HIDButtons::usage(c.button, true), *c.watch) << name;
        }
    }
}

TEST(HIDButtons, AButtonTheDeviceLacksIsRefusedByName) {
    struct Case {
        HardwareButton button;
        bool onWatch;
        const char* message;
    } cases[] = {
        {HardwareButton::menu, false, "Menu is an Apple TV remote's button: an iPhone or iPad has none (tap what you want instead)"},
        {HardwareButton::select, false, "Select is an Apple TV remote's button: an iPhone or iPad has none (tap what you want instead)"},
        {HardwareButton::select, true, "Select is an Apple TV remote's button: Apple Watch has none (tap what you want instead)"},
        {HardwareButton::volumeUp, true, "Apple Watch has no Volume Up button"},
        {HardwareButton::volumeDown, true, "Apple Watch has no Volume Down button"},
        {HardwareButton::playPause, true, "Apple Watch has no Play/Pause button"},
    };
    for (const auto& c : cases) {
        try {
            HIDButtons::usage(c.button, c.onWatch);
            ADD_FAILURE() << c.message;
        } catch (const TolvaneError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.localizedMessage(), c.message);
            // What the device lacks, refused before anything is sent.
            EXPECT_EQ(error.code(), ToolErrorCode::unsupported) << c.message;
            EXPECT_EQ(error.inputSent(), false) << c.message;
        }
    }
}
