#pragma once
// Every Unicode-aware text operation goes through here (ICU underneath);
// texts are UTF-8 std::strings. Regular expressions are in Regex.h, and
// what makes outside text safe to show in TextDisplay.h.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvane::text {

// Bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string fromBytesLossy(std::span<const std::uint8_t> bytes);
std::string fromBytesLossy(std::string_view bytes);
bool isValidUTF8(std::string_view s);
// Every byte below 0x80.
bool isASCII(std::string_view s);
// Whether `lowerNeedle`, lower-case ASCII, occurs in `s` with the ASCII
// letters of `s` taken in either case (and no other byte changed).
bool containsASCIIFolded(std::string_view s, std::string_view lowerNeedle);
// The text's UTF-8 bytes.
inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string lowercased(std::string_view s);  // locale-independent
// A URL's scheme in lower case (RFC 3986: a letter, then letters, digits,
// "+", "-" or ".", then ":"); none when the text doesn't begin with one.
std::optional<std::string> urlScheme(std::string_view url);
std::string uppercased(std::string_view s);
// The text as `lowercased` gives it, held in the object itself when it is
// short ASCII (the names of headers, media types), so a look-up by it
// allocates nothing.
class LowercasedView {
public:
    explicit LowercasedView(std::string_view s);
    LowercasedView(const LowercasedView&) = delete;
    LowercasedView& operator=(const LowercasedView&) = delete;
    std::string_view view() const { return long_.empty() ? std::string_view(short_.data(), size_) : long_; }

private:
    std::array<char, 64> short_;
    std::size_t size_ = 0;
    std::string long_;
};
// Blanks and newlines (Unicode white space) off both ends.
std::string trimmed(std::string_view s);
// Line breaks (U+000A to U+000D, U+0085, U+2028, U+2029) off both ends:
// blanks stay.
std::string trimmedLineBreaks(std::string_view s);
// Only spaces and tabs off both ends: line breaks stay.
std::string_view trimmedSpacesAndTabs(std::string_view s);
// The lines of a text, split at every line break (U+000A to U+000D, U+0085,
// U+2028, U+2029), empty ones dropped: a CR LF pair yields no empty line.
std::vector<std::string_view> nonEmptyLines(std::string_view s);
// The pieces of a text between separators, empty pieces dropped.
std::vector<std::string_view> nonEmptyPieces(std::string_view s, char separator);
// The pieces between runs of blanks and tabs, empty ones dropped.
std::vector<std::string_view> blankSeparatedWords(std::string_view s);
// The pieces with the separator between each two ("" for none).
std::string joined(std::span<const std::string> pieces, std::string_view separator);
std::string joined(std::span<const std::string_view> pieces, std::string_view separator);
inline std::string joined(std::initializer_list<std::string> pieces, std::string_view separator) {
    return joined(std::span<const std::string>(pieces.begin(), pieces.size()), separator);
}
// The same with the empty pieces left out.
std::string joinedNonEmpty(std::span<const std::string> pieces, std::string_view separator);
inline std::string joinedNonEmpty(std::initializer_list<std::string> pieces, std::string_view separator) {
    return joinedNonEmpty(std::span<const std::string>(pieces.begin(), pieces.size()), separator);
}
// The views above point into the text they are given: a temporary string
// would be gone before they are read, so one is refused at compile time.
template <class T>
concept TemporaryString = std::is_same_v<std::remove_cvref_t<T>, std::string> && !std::is_lvalue_reference_v<T>;
template <TemporaryString T>
std::string_view trimmedSpacesAndTabs(T&&) = delete;
template <TemporaryString T>
std::vector<std::string_view> nonEmptyLines(T&&) = delete;
template <TemporaryString T>
std::vector<std::string_view> nonEmptyPieces(T&&, char) = delete;
template <TemporaryString T>
std::vector<std::string_view> blankSeparatedWords(T&&) = delete;
// A decimal integer written as one optional "+" or "-" and ASCII digits
// only, fitting 64 bits; none for anything else ("4K", "+-1", "").
std::optional<std::int64_t> decimalInteger(std::string_view s);
// Exactly `count` ASCII digits at `at`, as a number; none otherwise.
std::optional<int> fixedDigits(std::string_view s, std::size_t at, std::size_t count);

struct FoldOptions {
    bool caseInsensitive = true;
    bool diacriticInsensitive = true;
    bool widthInsensitive = true;
};
// Folding as the platform's folding(options:locale:nil) does it.
std::string folded(std::string_view s, FoldOptions options = {});

std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
std::string nfkc(std::string_view s);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view s);
// The text cut to at most n grapheme clusters.
std::string prefixGraphemes(std::string_view s, std::size_t n);
// The text's user-perceived characters, in order.
std::vector<std::string> graphemes(std::string_view s);

// Three-way comparisons returning <0, 0, >0.
int compareCaseInsensitive(std::string_view a, std::string_view b);
// Digits compared as numbers, otherwise code point order, no locale.
int compareNumeric(std::string_view a, std::string_view b);
// Finder-like order: case-insensitive, numbers by value, current locale.
int localizedStandardCompare(std::string_view a, std::string_view b);
// Current locale, case and width ignored, digits as text; texts that differ
// only in case compare equal.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
bool equalsCaseInsensitive(std::string_view a, std::string_view b);
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);
// Whether `needle` occurs in `haystack` without splitting a word there: a
// letter or digit at either end of `needle` has none beside it ("Row 2" is
// in "Row 2 of 5" and not in "Row 24").
bool containsAsWords(std::string_view haystack, std::string_view needle);

// Code point classes.
bool isLetterOrDigit(char32_t c);
bool isWhitespace(char32_t c);
bool isAlphabetic(char32_t c);  // the Unicode Alphabetic property
bool isNumeric(char32_t c);     // any Unicode numeric type
std::u32string toUTF32(std::string_view s);
// The first Unicode scalar; none for an empty text.
std::optional<char32_t> firstScalar(std::string_view s);
std::string fromUTF32(std::u32string_view s);

}  // namespace tolvane::text
