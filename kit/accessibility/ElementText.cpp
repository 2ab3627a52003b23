// The exact text agents read for one element and for the keyboard, and the
// writing scripts the typing code compares.
#include "accessibility/ElementText.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"

namespace tolvane {

namespace {

constexpr std::size_t longestPiece = 160;

// A text piece as a row shows it: on one line, without double quotes, and
// cut to 160 characters.
std::string cleaned(std::string_view piece) {
    std::string text(piece);
    for (char& c : text) {
        if (c == '\n') c = ' ';
        if (c == '"') c = '\'';
    }
    // A character takes at least one byte, so a short text needs no count.
    // The app's text is written out once cut, so a cut never splits what
    // stands for one of its controls.
    if (text.size() <= longestPiece || text::graphemeCount(text) <= longestPiece)
        return text::escapedForDisplay(text);
    return text::escapedForDisplay(text::prefixGraphemes(text, longestPiece)) + "…";
}

// cleaned has turned the piece's own double quotes into single ones, so they cannot end the quoted
// text early.
std::string inQuotes(std::string_view piece) { return "\"" + cleaned(piece) + "\""; }

// Both ends belong to the range.
struct ScriptRange {
    char32_t first;
    char32_t last;
    const char* script;
};

// In order: the first range that holds a scalar names its script.
constexpr ScriptRange scriptRanges[] = {
    {0x0370, 0x03FF, "Greek"},    {0x1F00, 0x1FFF, "Greek"},      {0x0400, 0x052F, "Cyrillic"},
    {0x0530, 0x058F, "Armenian"}, {0x0590, 0x05FF, "Hebrew"},     {0x0600, 0x06FF, "Arabic"},
    {0x0750, 0x077F, "Arabic"},   {0x0900, 0x097F, "Devanagari"}, {0x0E00, 0x0E7F, "Thai"},
    {0x10A0, 0x10FF, "Georgian"}, {0xAC00, 0xD7AF, "Korean"},     {0x1100, 0x11FF, "Korean"},
    {0x3130, 0x318F, "Korean"},   {0x3040, 0x30FF, "Japanese"},   {0x3100, 0x312F, "Chinese"},
    {0x31A0, 0x31BF, "Chinese"},  {0x02C7, 0x02C7, "Chinese"},    {0x02CA, 0x02CB, "Chinese"},
    {0x02D9, 0x02D9, "Chinese"},  {0x4E00, 0x9FFF, "Chinese"},
};

// The range from 0x00C0 also holds the signs × and ÷. The letters compared here have passed
// isAlphabetic beforehand, which keeps such signs out.
constexpr ScriptRange latinRanges[] = {
    {U'A', U'Z', "Latin"},      {U'a', U'z', "Latin"},      {0x00C0, 0x024F, "Latin"},
    {0x1E00, 0x1EFF, "Latin"},  {0x2C60, 0x2C7F, "Latin"},  {0xA720, 0xA7FF, "Latin"},
};

// Each letter is one vote for its script: seven Cyrillic and three Latin letters give "Cyrillic".
// An empty list gives none.
std::optional<std::string> scriptOfLetters(const std::vector<std::string>& letters) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& letter : letters) ++counts[letterScript(letter)];
    return dominantScript(counts);
}

}  // namespace

std::optional<std::int64_t> roundedCoordinate(double value) {
    const double rounded = std::round(value);
    // NaN fails both comparisons.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return std::nullopt;
    // The cast is defined only within the range just tested. The upper bound is excluded because
    // 2^63 does not fit into 64 signed bits, while -2^63 does.
    return static_cast<std::int64_t>(rounded);
}

// 12.5 gives "13" and -12.5 gives "-13". Going through the integer also writes -0.4 as "0", not
// "-0". 1e20 does not fit and gives "1e+20".
std::string coordinateText(double value) {
    if (const auto rounded = roundedCoordinate(value)) return std::to_string(*rounded);
    return fmt::sprintf("%g", std::round(value));
}

std::optional<bool> isLatinLetter(std::string_view text) {
    // The first scalar decides alone, so an "e" followed by a combining accent counts as Latin.
    const auto scalar = text::firstScalar(text);
    if (!scalar) return std::nullopt;
    for (const auto& range : latinRanges)
        if (*scalar >= range.first && *scalar <= range.last) return true;
    return false;
}

std::string letterScript(std::string_view text) {
    const auto scalar = text::firstScalar(text);
    if (!scalar) return "other";
    for (const auto& range : scriptRanges)
        if (*scalar >= range.first && *scalar <= range.last) return range.script;
    // A scalar in neither table, such as a Tamil letter, gives "non-Latin"; "other" is kept for a
    // text without a scalar.
    return isLatinLetter(text) == true ? "Latin" : "non-Latin";
}

// Cyrillic 3 and Greek 3 give "Cyrillic", the earlier name. Latin 3 and Thai 3 give "Thai",
// because "Latin" gives way on a tie.
std::optional<std::string> dominantScript(const std::map<std::string, std::int64_t>& counts) {
    const std::pair<const std::string, std::int64_t>* best = nullptr;
    for (const auto& entry : counts) {
        // The map visits names in order, so an equal count keeps the earlier
        // name, unless that one is "Latin".
        if (!best || entry.second > best->second || (entry.second == best->second && best->first == "Latin"))
            best = &entry;
    }
    if (!best) return std::nullopt;
    return best->first;
}

// Only characters that begin with an alphabetic scalar vote, so digits, spaces and punctuation do
// not count and "123" gives none.
std::optional<std::string> AccessibilityTree::Keyboard::script(std::string_view ofText) {
    std::vector<std::string> letters;
    for (auto& character : text::graphemes(ofText)) {
        const auto scalar = text::firstScalar(character);
        if (scalar && text::isAlphabetic(*scalar)) letters.push_back(std::move(character));
    }
    return scriptOfLetters(letters);
}

std::optional<std::string> AccessibilityTree::Keyboard::script() const {
    // Comparing the optional with false lets two cases return here: a keyboard that types Latin,
    // and one without letters, where typesLatin gives none. A script is named only when at most
    // half of the letters are Latin.
    if (typesLatin() != false) return std::nullopt;
    return scriptOfLetters(letters);
}

// Stands in for the keyboard's separate rows. For 26 Latin letter keys it gives the first twelve
// labels in quotes, " …", and then "(26 character keys, Latin letters: …)".
std::string AccessibilityTree::Keyboard::keysSummary() const {
    std::string row = "Keys ";
    const std::size_t shown = std::min<std::size_t>(characterKeys.size(), 12);
    // Set after the first label written, so that a key without one leaves no double space.
    bool separate = false;
    for (std::size_t i = 0; i < shown; ++i) {
        if (!characterKeys[i].label) continue;
        if (separate) row += " ";
        row += inQuotes(*characterKeys[i].label);
        separate = true;
    }
    if (characterKeys.size() >= 13) row += " …";
    row += " (" + std::to_string(characterKeys.size()) + " character keys";
    if (const auto script = scriptOfLetters(letters)) row += ", " + *script + " letters";
    row += ": type_text types text; include_keyboard lists every key)";
    return row;
}

// Writes the parts in a fixed order: ref, type, texts, flags, geometry. A text that repeats one
// named before it is left out, to keep the row short.
std::string AccessibilityTree::Node::rowText(bool withGeometry) const {
    std::string row = ref() + " " + type;
    if (label) row += " " + inQuotes(*label);
    // An unset label or placeholder is unequal to any set value, so the value is dropped only when
    // it truly repeats one of them, as in an empty field that reports its placeholder as its
    // value.
    if (value && value != label && value != placeholder) {
        // Only "1" and "0" become on and off. A switch with any other value shows it as written,
        // like value="2".
        const bool onOff = type == "Switch" || type == "Toggle" || type == "CheckBox";
        if (onOff && *value == "1")
            row += " on";
        else if (onOff && *value == "0")
            row += " off";
        else
            row += " value=" + inQuotes(*value);
    }
    if (placeholder && placeholder != label) row += " placeholder=" + inQuotes(*placeholder);
    // Neither quoted nor cut: a search for shown text takes an identifier only when the query
    // equals it in full.
    if (identifier && identifier != label) row += " id=" + text::escapedForDisplay(*identifier);
    if (url) row += " url=" + cleaned(*url);

    std::vector<std::string> flags;
    if (isSelected) flags.emplace_back("selected");
    if (!isEnabled) flags.emplace_back("disabled");
    if (isFocused) flags.emplace_back("focused");
    // One heading flag at most; a known level replaces the plain word that the trait would give.
    if (headingLevel)
        flags.push_back("heading " + std::to_string(*headingLevel));
    else if (hasTrait("Header"))
        flags.emplace_back("heading");
    if (hasTrait("Adjustable") && type != "Adjustable" && type != "Slider") flags.emplace_back("adjustable");
    if (AccessibilityTree::containerTypes().count(type)) flags.emplace_back("scrollable");
    for (const auto& flag : flags) row += " " + flag;

    if (withGeometry && frame) {
        // Standardized first, so that a frame with a negative width or height is written with its
        // top left corner and positive sizes.
        const Rect f = frame->standardized();
        row += fmt::format(" ({},{},{},{})", coordinateText(f.origin.x), coordinateText(f.origin.y),
                           coordinateText(f.size.width), coordinateText(f.size.height));
        // The tap point is shown only when it lies more than 8 from the frame's centre. With the
        // centre at (100,40), a point at (106,44) is about 7.2 away and left out, while (110,40)
        // is 10 away and shown.
        if (const auto point = usableActivationPoint();
            point && std::hypot(point->x - f.midX(), point->y - f.midY()) > 8)
            row += fmt::format(" tap=({},{})", coordinateText(point->x), coordinateText(point->y));
    }
    return row;
}

}  // namespace tolvane
