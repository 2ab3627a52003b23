/*
 * Translates between Mac key codes, characters and HID keyboard usages. The constant rows are
 * turned into hash maps on first use and only read afterwards. A character is first brought to
 * composed form, so that both spellings of an accented letter find the same entry. It is then
 * tried as a plain or shifted key, next as an Option key, and last as a dead key followed by a
 * letter; what fits none of these gives nullopt.
 */
#include "typing/HIDKeyMap.h"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/Text.h"

namespace tolvane::HIDKeyMap {

namespace {

// Mac virtual key code → keyboard-page usage. Each usage occurs once, so the
// table turns around without loss.
constexpr std::pair<std::uint16_t, std::uint16_t> macKeyCodes[] = {
    // A to Z
    {0, 4}, {11, 5}, {8, 6}, {2, 7}, {14, 8}, {3, 9}, {5, 10}, {4, 11}, {34, 12}, {38, 13}, {40, 14},
    {37, 15}, {46, 16}, {45, 17}, {31, 18}, {35, 19}, {12, 20}, {15, 21}, {1, 22}, {17, 23}, {32, 24},
    {9, 25}, {13, 26}, {7, 27}, {16, 28}, {6, 29},
    // 1 to 9, 0
    {18, 30}, {19, 31}, {20, 32}, {21, 33}, {23, 34}, {22, 35}, {26, 36}, {28, 37}, {25, 38}, {29, 39},
    // Return, Escape, Delete, Tab, Space
    {36, 40}, {53, 41}, {51, 42}, {48, 43}, {49, 44},
    // - = [ ] \ ; ' ` , . /
    {27, 45}, {24, 46}, {33, 47}, {30, 48}, {42, 49}, {41, 51}, {39, 52}, {50, 53}, {43, 54}, {47, 55},
    {44, 56},
    // Caps Lock
    {57, 57},
    // F1 to F12
    {122, 58}, {120, 59}, {99, 60}, {118, 61}, {96, 62}, {97, 63}, {98, 64}, {100, 65}, {101, 66},
    {109, 67}, {103, 68}, {111, 69},
    // Home, Page Up, Forward Delete, End, Page Down
    {115, 74}, {116, 75}, {117, 76}, {119, 77}, {121, 78},
    // Right, Left, Down, Up
    {124, 79}, {123, 80}, {125, 81}, {126, 82},
    // keypad Enter
    {76, 88},
    // left Control, Shift, Option, Command
    {59, leftControl}, {56, leftShift}, {58, leftOption}, {55, leftCommand},
    // right Control, Shift, Option, Command
    {62, 228}, {60, 229}, {61, 230}, {54, 231},
};

// The same pairs held in both directions, so that either lookup is a single hash search.
struct MacKeyTables {
    std::unordered_map<std::uint16_t, std::uint16_t> usageOfKeyCode;
    std::unordered_map<std::uint16_t, std::uint16_t> keyCodeOfUsage;
};

// Built inside a function-local static, which C++ initialises once even when threads race to the
// first call. The reference stays valid for later callers.
const MacKeyTables& macKeyTables() {
    static const MacKeyTables tables = [] {
        MacKeyTables built;
        for (const auto& [keyCode, usage] : macKeyCodes) {
            built.usageOfKeyCode.emplace(keyCode, usage);
            // emplace keeps the first entry for a key. A second key code with an already listed
            // usage would be left out here but still go into usageOfKeyCode, and the two
            // directions would no longer agree.
            built.keyCodeOfUsage.emplace(usage, keyCode);
        }
        return built;
    }();
    return tables;
}

// Shared by the plain and the Option rows. Option itself isn't stored: characterTables adds it
// according to which array a row came from.
struct CharacterRow {
    const char* character;
    std::uint16_t usage;
    bool shift;
};

// US punctuation and white space, without Option.
constexpr CharacterRow punctuationRows[] = {
    {"\n", 40, false}, {"\r", 40, false}, {"\t", 43, false}, {" ", 44, false},
    {"-", 45, false},  {"_", 45, true},   {"=", 46, false},  {"+", 46, true},
    {"[", 47, false},  {"{", 47, true},   {"]", 48, false},  {"}", 48, true},
    {"\\", 49, false}, {"|", 49, true},   {";", 51, false},  {":", 51, true},
    {"'", 52, false},  {"\"", 52, true},  {"`", 53, false},  {"~", 53, true},
    {",", 54, false},  {"<", 54, true},   {".", 55, false},  {">", 55, true},
    {"/", 56, false},  {"?", 56, true},   {"!", 30, true},   {"@", 31, true},
    {"#", 32, true},   {"$", 33, true},   {"%", 34, true},   {"^", 35, true},
    {"&", 36, true},   {"*", 37, true},   {"(", 38, true},   {")", 39, true},
};

// Characters of the US layout's Option layers; each is typed with Option held.
constexpr CharacterRow optionRows[] = {
    {"\u00E7", 6, false},  {"\u00C7", 6, true},   // ç Ç
    {"\u00DF", 22, false},                         // ß
    {"\u00E5", 4, false},  {"\u00C5", 4, true},   // å Å
    {"\u00E6", 52, false}, {"\u00C6", 52, true},  // æ Æ
    {"\u00F8", 18, false}, {"\u00D8", 18, true},  // ø Ø
    {"\u0153", 20, false}, {"\u0152", 20, true},  // œ Œ
    {"\u2013", 45, false}, {"\u2014", 45, true},  // en and em dash
    {"\u2026", 51, false},                         // ellipsis
    {"\u201C", 47, false}, {"\u201D", 47, true},  // double quotes
    {"\u2018", 48, false}, {"\u2019", 48, true},  // single quotes
    {"\u2122", 31, false}, {"\u20AC", 31, true},  // ™ €
    {"\u00A3", 32, false},                         // £
    {"\u00A5", 28, false},                         // ¥
    {"\u00A9", 10, false},                         // ©
    {"\u00AE", 21, false},                         // ®
    {"\u2022", 37, false}, {"\u00B0", 37, true},  // bullet, degree
    {"\u00A1", 30, false},                         // ¡
    {"\u00BF", 56, true},                          // ¿
    {"\u03C0", 19, false},                         // π
    {"\u221E", 34, false},                         // ∞
    {"\u2260", 46, false},                         // ≠
    {"\u2264", 54, false},                         // ≤
    {"\u2265", 55, false},                         // ≥
    {"\u00F7", 56, false},                         // ÷
    {"\u00A7", 35, false},                         // §
    {"\u00B6", 36, false},                         // ¶
};

// An accent typed as a key of its own before the letter. `mark` is the combining character that
// decomposition yields, and `bases` lists lowercase letters only, so a capital must be lowered
// before it is looked up.
struct DeadKey {
    char32_t mark;
    std::uint16_t usage;  // pressed with Option, without Shift
    std::u32string_view bases;
};

constexpr DeadKey deadKeys[] = {
    {U'\u0301', 8, U"aeiou"},   // acute on E
    {U'\u0300', 53, U"aeiou"},  // grave on `
    {U'\u0302', 12, U"aeiou"},  // circumflex on I
    {U'\u0308', 24, U"aeiouy"}, // diaeresis on U
    {U'\u0303', 17, U"ano"},    // tilde on N
};

// Split because KeyUsage carries only a usage and Shift; an entry that needs Option has to be a
// full HIDStroke.
struct CharacterTables {
    std::unordered_map<std::string, KeyUsage> punctuation;
    std::unordered_map<std::string, HIDStroke> option;
};

const CharacterTables& characterTables() {
    static const CharacterTables tables = [] {
        CharacterTables built;
        for (const auto& row : punctuationRows) built.punctuation.emplace(row.character, KeyUsage{row.usage, row.shift});
        // Keys are stored composed because strokesFor searches with composed text; a key in
        // another form would never match. So A followed by a combining ring finds the Å row: usage
        // 4 with Shift and Option.
        for (const auto& row : optionRows)
            built.option.emplace(text::nfc(row.character), HIDStroke{row.usage, row.shift, true});
        return built;
    }();
    return tables;
}

// Letters and digits answered from their code alone.
std::optional<KeyUsage> asciiLetterOrDigit(char32_t c) {
    // Usages for A to Z run from 4 to 29 in alphabetical order: 'a' is 97, and 97 - 93 = 4; 'z' is
    // 122, giving 29.
    if (c >= U'a' && c <= U'z') return KeyUsage{static_cast<std::uint16_t>(c - 93), false};
    // The same keys with Shift: 'A' is 65, and 65 - 61 = 4.
    if (c >= U'A' && c <= U'Z') return KeyUsage{static_cast<std::uint16_t>(c - 61), true};
    // '1' is 49, and 49 - 19 = 30; '9' gives 38.
    if (c >= U'1' && c <= U'9') return KeyUsage{static_cast<std::uint16_t>(c - 19), false};
    // Zero follows nine on the usage page, so the formula above, which would give 29 (the Z key),
    // can't cover it.
    if (c == U'0') return KeyUsage{39, false};
    return std::nullopt;
}

// Expects text that is already composed, and answers only for keys that need at most Shift.
std::optional<KeyUsage> usageForComposed(const std::string& character) {
    // size() counts bytes, so a character that takes several bytes in UTF-8 goes straight to the
    // map.
    if (character.size() == 1) {
        if (auto computed = asciiLetterOrDigit(static_cast<unsigned char>(character[0]))) return computed;
    }
    const auto& punctuation = characterTables().punctuation;
    const auto found = punctuation.find(character);
    if (found == punctuation.end()) return std::nullopt;
    return found->second;
}

bool isAsciiOnly(std::string_view s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII. An empty string counts as ASCII.
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ASCII is its own composed form; anything else is composed before a lookup.
std::string composed(std::string_view character) {
    if (isAsciiOnly(character)) return std::string(character);
    return text::nfc(character);
}

}  // namespace

// Return's code 36 gives 40, while keypad Enter's 76 gives 88, so the two keys stay distinct.
std::optional<std::uint16_t> usageForMacKeyCode(std::uint16_t keyCode) {
    const auto& table = macKeyTables().usageOfKeyCode;
    const auto found = table.find(keyCode);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// Absence has to be nullopt, not 0, because 0 is a real key code: usage 4, the A key, maps to it.
std::optional<std::uint16_t> macKeyCodeForUsage(std::uint16_t usage) {
    const auto& table = macKeyTables().keyCodeOfUsage;
    const auto found = table.find(usage);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// Leaves out whatever needs Option or two strokes, as KeyUsage can't express it: "€" gives nullopt
// here, though strokesFor can type it.
std::optional<KeyUsage> usageFor(std::string_view character) {
    return usageForComposed(composed(character));
}

// Returns the strokes in the order they must be pressed, or nullopt when the character can't be
// typed this way. An empty string falls through each step to nullopt.
std::optional<std::vector<HIDStroke>> strokesFor(std::string_view character) {
    const std::string whole = composed(character);
    if (const auto plain = usageForComposed(whole))
        return std::vector<HIDStroke>{HIDStroke{plain->usage, plain->shift, false}};
    const auto& option = characterTables().option;
    if (const auto found = option.find(whole); found != option.end())
        return std::vector<HIDStroke>{found->second};

    // A letter with one accent: the accent's dead key, then the letter.
    const std::u32string scalars = text::toUTF32(text::nfd(whole));
    // Exactly a letter and one mark. A letter with two accents, such as "ế", decomposes into three
    // scalars and is refused.
    if (scalars.size() != 2) return std::nullopt;
    const DeadKey* deadKey = nullptr;
    for (const auto& candidate : deadKeys)
        if (candidate.mark == scalars[1]) deadKey = &candidate;
    if (!deadKey) return std::nullopt;
    const std::u32string base(1, scalars[0]);
    // Lowered only for the search in `bases`; `base` keeps its case, because Shift for the letter
    // is read from it below.
    const std::u32string lowered = text::toUTF32(text::lowercased(text::fromUTF32(base)));
    // Lowercasing can change the number of scalars, so the size is tested before [0] is read. The
    // letter must also suit the accent: "ń" is refused because the acute lists only vowels.
    if (lowered.size() != 1 || deadKey->bases.find(lowered[0]) == std::u32string_view::npos) return std::nullopt;
    const auto letter = usageForComposed(text::fromUTF32(base));
    if (!letter) return std::nullopt;
    // "É" becomes usage 8 with Option, then usage 8 with Shift. Shift belongs to the letter alone;
    // the accent's stroke is the same for both cases.
    return std::vector<HIDStroke>{HIDStroke{deadKey->usage, false, true}, HIDStroke{letter->usage, letter->shift, false}};
}

}  // namespace tolvane::HIDKeyMap
