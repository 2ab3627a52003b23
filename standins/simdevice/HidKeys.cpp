/*
 * Maps key usages to text through position-indexed tables: plain and shifted characters in
 * typedCharacter, the Option layers in optionCharacter. A dead key gives nothing in the plain
 * Option layer; deadAccent supplies its accent, which withAccent then joins to the next typed
 * text. No state is kept here, so the caller has to remember a pending accent between keys.
 */
#include "HidKeys.h"

#include <array>

#include "foundation/Text.h"

namespace tolvane::simdevice::hid {

std::optional<char> typedCharacter(std::uint32_t usage, bool shift) {
    // Letters run in order from 0x04, so 0x06 is two past 'a' and gives 'c'.
    if (usage >= 0x04 && usage <= 0x1D) return static_cast<char>((shift ? 'A' : 'a') + (usage - 0x04));
    if (usage >= 0x1E && usage <= 0x27) {
        static constexpr char plain[] = "1234567890";
        static constexpr char shifted[] = "!@#$%^&*()";
        // Zero comes last on this row: 0x27 - 0x1E = 9 picks '0', or ')' with shift.
        return (shift ? shifted : plain)[usage - 0x1E];
    }
    if (usage == 0x2C) return ' ';
    // 0x2D to 0x38 with 0x32 (the non-US hash key) left out.
    static constexpr char plain[] = "-=[]\\\0;'`,./";
    // The \0 at index 5 holds the place of 0x32 so that later keys line up: 0x33 - 0x2D = 6 gives
    // ';' or ':'. Both strings need it.
    static constexpr char shifted[] = "_+{}|\0:\"~<>?";
    if (usage >= 0x2D && usage <= 0x38 && usage != 0x32) return (shift ? shifted : plain)[usage - 0x2D];
    return std::nullopt;
}

namespace {

// Each layer's characters, for the letters A to Z (usages 0x04 to 0x1D),
// the digits 1 to 0 (0x1E to 0x27) and the punctuation keys 0x2D to 0x38
// (0x32, the non-US hash key, left out); empty where a dead key stands.
struct OptionLayer {
    std::array<const char*, 26> letters;
    std::array<const char*, 10> digits;
    std::array<const char*, 11> punctuation;  // - = [ ] \ ; ' ` , . /
};

constexpr OptionLayer optionLayer{
    {"\u00E5", "\u222B", "\u00E7", "\u2202", "", "\u0192", "\u00A9", "\u02D9", "", "\u2206", "\u02DA", "\u00AC", "\u00B5",
     "", "\u00F8", "\u03C0", "\u0153", "\u00AE", "\u00DF", "\u2020", "", "\u221A", "\u2211", "\u2248", "\u00A5", "\u03A9"},
    {"\u00A1", "\u2122", "\u00A3", "\u00A2", "\u221E", "\u00A7", "\u00B6", "\u2022", "\u00AA", "\u00BA"},
    {"\u2013", "\u2260", "\u201C", "\u2018", "\u00AB", "\u2026", "\u00E6", "", "\u2264", "\u2265", "\u00F7"},
};

constexpr OptionLayer shiftOptionLayer{
    {"\u00C5", "\u0131", "\u00C7", "\u00CE", "\u00B4", "\u00CF", "\u02DD", "\u00D3", "\u02C6", "\u00D4", "\uF8FF", "\u00D2",
     "\u00C2", "\u02DC", "\u00D8", "\u220F", "\u0152", "\u2030", "\u00CD", "\u02C7", "\u00A8", "\u25CA", "\u201E", "\u02DB",
     "\u00C1", "\u00B8"},
    {"\u2044", "\u20AC", "\u2039", "\u203A", "\uFB01", "\uFB02", "\u2021", "\u00B0", "\u00B7", "\u201A"},
    {"\u2014", "\u00B1", "\u201D", "\u2019", "\u00BB", "\u00DA", "\u00C6", "`", "\u00AF", "\u02D8", "\u00BF"},
};

// Unlike the strings in typedCharacter, the punctuation array has no slot for 0x32, so keys from
// 0x33 on start at index 5 and 0x38 lands on 10. Keys outside the ranges, Space among them, give
// an empty string.
const char* layerCharacter(const OptionLayer& layer, std::uint32_t usage) {
    if (usage >= 0x04 && usage <= 0x1D) return layer.letters[usage - 0x04];
    if (usage >= 0x1E && usage <= 0x27) return layer.digits[usage - 0x1E];
    if (usage >= 0x2D && usage <= 0x31) return layer.punctuation[usage - 0x2D];
    if (usage >= 0x33 && usage <= 0x38) return layer.punctuation[usage - 0x33 + 5];
    return "";
}

}  // namespace

// These five usages must match the empty entries of optionLayer; a key changed in one place has to
// change in the other.
std::optional<DeadAccent> deadAccent(std::uint32_t usage) {
    switch (usage) {
        case 0x08: return DeadAccent{U'\u0301', "\u00B4"};
        case 0x35: return DeadAccent{U'\u0300', "`"};
        case 0x0C: return DeadAccent{U'\u0302', "\u02C6"};
        case 0x18: return DeadAccent{U'\u0308', "\u00A8"};
        case 0x11: return DeadAccent{U'\u0303', "\u02DC"};
        default: return std::nullopt;
    }
}

std::optional<std::string> optionCharacter(std::uint32_t usage, bool shift) {
    const std::string typed = layerCharacter(shift ? shiftOptionLayer : optionLayer, usage);
    // Empty covers both a dead key and a key with no character here; deadAccent tells them apart.
    if (typed.empty()) return std::nullopt;
    return typed;
}

// Lets NFC decide whether a combined letter exists: "e" with the acute mark becomes one code point
// and is returned, while "x" stays two, so the accent is typed before it. Space gives the accent
// alone.
std::string withAccent(const std::string& typed, const DeadAccent& accent) {
    if (typed == " ") return accent.alone;
    const std::string composed = text::nfc(typed + text::fromUTF32(std::u32string(1, accent.mark)));
    if (text::toUTF32(composed).size() == 1) return composed;
    return accent.alone + typed;
}

}  // namespace tolvane::simdevice::hid
