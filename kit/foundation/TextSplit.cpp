// Texts cut and put together: trimming, lines, pieces and words, joining,
// and the digits of a piece read as a number.
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TextScalars.h"

#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tolvane::text {

// Gives a view into `s`, not a copy. Comparing bytes is enough, as neither character's byte occurs
// inside a longer UTF-8 sequence.
std::string_view trimmedSpacesAndTabs(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    // The second search can't fail once the first found something: "  ab " has begin 2 and last 3,
    // so 2 bytes are kept.
    return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

namespace {

// The text without the code points that `strip` holds at either end.
template <class Strip>
std::string trimmedWhere(std::string_view s, Strip strip) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(p, next, length, c);
        // An invalid byte ends the trimming and stays in the text.
        if (c < 0 || !strip(c)) break;
        start = next;
    }
    int32_t end = length;
    // Going back stops at `start`, so a text stripped whole by the first loop skips this one and
    // comes out empty.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(p, start, previous, c);
        if (c < 0 || !strip(c)) break;
        end = previous;
    }
    return std::string(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace

std::string trimmedBlanks(std::string_view s) {
    return trimmedWhere(s, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

// A blank between the breaks stops the trimming: "\n \n" leaves " ".
std::string trimmedLineBreaks(std::string_view s) {
    return trimmedWhere(s, [](UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; });
}

// The views point into `s`. Lines end at the same characters that trimmedLineBreaks strips, found
// here by their UTF-8 bytes. CR and LF cut separately; the empty line between them is dropped, so
// "a\r\nb" gives "a" and "b".
std::vector<std::string_view> nonEmptyLines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Ends the line before `end` and starts the next one after the break's `width` bytes.
    auto cut = [&](std::size_t end, std::size_t width) {
        if (end > start) lines.push_back(s.substr(start, end - start));
        start = end + width;
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x0A && c <= 0x0D) {
            cut(i, 1);
            i += 1;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            // C2 85 is U+0085.
            cut(i, 2);
            i += 2;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // E2 80 A8 and E2 80 A9 are U+2028 and U+2029.
            cut(i, 3);
            i += 3;
        } else {
            ++i;
        }
    }
    // The last line may have no break after it.
    cut(s.size(), 0);
    return lines;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view s, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto end = s.find(separator, start);
        // The last piece ends with the text, and the step past it then ends the loop. "a,,b," cut
        // at ',' gives "a" and "b": the pieces at 2 and at 5 are empty.
        if (end == std::string_view::npos) end = s.size();
        if (end > start) pieces.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string_view> blankSeparatedWords(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        // Blanks at the end of the text leave an empty word, which is not taken.
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

namespace {

template <class Piece>
std::string joinedPieces(std::span<const Piece> pieces, std::string_view separator, bool skipsEmpty) {
    std::string text;
    // A flag rather than a look at whether `text` is empty: with skipsEmpty off, a leading empty
    // piece still gets its separator, so "" and "a" give ",a".
    bool first = true;
    for (const auto& piece : pieces) {
        if (skipsEmpty && piece.empty()) continue;
        // Written before a piece, not after, so a skipped piece brings no separator: "a", "", "b"
        // with "," give "a,b", or "a,,b" when empty ones count.
        if (!first) text += separator;
        text += piece;
        first = false;
    }
    return text;
}

}  // namespace

std::string joined(std::span<const std::string> pieces, std::string_view separator) {
    return joinedPieces(pieces, separator, false);
}

std::string joined(std::span<const std::string_view> pieces, std::string_view separator) {
    return joinedPieces(pieces, separator, false);
}

std::string joinedNonEmpty(std::span<const std::string> pieces, std::string_view separator) {
    return joinedPieces(pieces, separator, true);
}

std::optional<std::int64_t> decimalInteger(std::string_view s) {
    const bool plus = s.starts_with('+');
    // std::from_chars takes a minus but no plus, so the plus comes off first.
    if (plus) s.remove_prefix(1);
    // After a plus the minus is not skipped, so "+-5" fails the digit check below.
    const auto digits = !plus && s.starts_with('-') ? s.substr(1) : s;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be used and the value must fit: "12x" stops early and a number beyond 64
    // bits sets the error, and both give none.
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Reads exactly `count` ASCII digits, without sign or blanks: "12:34" at 3 with count 2 gives 34.
// Nine digits always fit the int.
std::optional<int> fixedDigits(std::string_view s, std::size_t at, std::size_t count) {
    // Subtracting after the first check keeps at + count from wrapping.
    if (at > s.size() || count > s.size() - at) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

std::string trimmed(std::string_view s) {
    return trimmedWhere(s, [](UChar32 c) { return isWhitespace(static_cast<char32_t>(c)); });
}

}  // namespace tolvane::text
