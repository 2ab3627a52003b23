#include "foundation/Text.h"
#include "foundation/TextScalars.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tolvane::text {

namespace {

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

const icu::Normalizer2& normalizer(UNormalization2Mode mode, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getInstance(nullptr, name, mode, status);
    if (U_FAILURE(status) || !n) throw std::runtime_error(std::string("ICU normalizer unavailable: ") + u_errorName(status));
    return *n;
}

const icu::Normalizer2& nfcNormalizer() {
    static const icu::Normalizer2& n = normalizer(UNORM2_COMPOSE, "nfc");
    return n;
}
const icu::Normalizer2& nfdNormalizer() {
    static const icu::Normalizer2& n = normalizer(UNORM2_DECOMPOSE, "nfc");
    return n;
}
const icu::Normalizer2& nfkcNormalizer() {
    static const icu::Normalizer2& n = normalizer(UNORM2_COMPOSE, "nfkc");
    return n;
}
const icu::Normalizer2& nfkdNormalizer() {
    static const icu::Normalizer2& n = normalizer(UNORM2_DECOMPOSE, "nfkc");
    return n;
}

icu::UnicodeString normalize(const icu::Normalizer2& n, const icu::UnicodeString& u) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = n.normalize(u, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU normalization failed: ") + u_errorName(status));
    return out;
}

bool isMark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Width folding maps the half- and full-width forms block to the ordinary
// characters (the first scalar of the compatibility decomposition).
icu::UnicodeString foldWidth(const icu::UnicodeString& u) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (c >= 0xFF00 && c <= 0xFFEF) {
            icu::UnicodeString decomposed;
            if (nfkdNormalizer().getDecomposition(c, decomposed) && decomposed.length() > 0) {
                out.append(decomposed.char32At(0));
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

// Marks are dropped from Latin, Greek and Cyrillic letters (bases below
// U+0510) entirely; on other scripts only the generic combining diacritics
// (below U+0510) go, so that kana voicing marks, Indic vowel signs and the
// like stay.
icu::UnicodeString stripDiacritics(const icu::UnicodeString& decomposed) {
    icu::UnicodeString out;
    UChar32 base = -1;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (isMark(c)) {
            bool drop = (base >= 0 && base < 0x0510) || c < 0x0510;
            if (!drop) out.append(c);
            continue;
        }
        base = c;
        out.append(c);
    }
    return out;
}

icu::UnicodeString foldCaseForCompare(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return normalize(nfdNormalizer(), u);
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool isAsciiDigit(UChar32 c) { return c >= '0' && c <= '9'; }

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

UTextPtr openUTF8(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    UText* t = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU text failed: ") + u_errorName(status));
    return UTextPtr(t);
}

// Character break iterators are costly to make and not safe to share, so
// every thread keeps its own.
icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) throw std::runtime_error(std::string("ICU break iterator failed: ") + u_errorName(status));
        return it;
    }();
    return *iterator;
}

// Calls f(byteOffset) for every grapheme boundary after the start until f
// returns false or the text ends.
template <class F>
void forEachGraphemeEnd(std::string_view s, F&& f) {
    if (s.empty()) return;
    UTextPtr text = openUTF8(s);
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator& it = characterBreaks();
    it.setText(text.get(), status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU break iterator failed: ") + u_errorName(status));
    it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; end = it.next()) {
        if (!f(static_cast<std::size_t>(end))) break;
    }
    // Leave no pointer to the caller's text behind in the iterator.
    static const icu::UnicodeString empty;
    it.setText(empty);
}

// Collators for the Finder-like order: one that ignores case and width
// (secondary strength) and one that sees them (tertiary), both reading
// digits as numbers. Const use of a collator is thread-safe.
struct StandardCollators {
    std::unique_ptr<icu::Collator> secondary;
    std::unique_ptr<icu::Collator> tertiary;
};

// A collator of the current locale with the given strength.
std::unique_ptr<icu::Collator> makeCollator(icu::Collator::ECollationStrength strength, bool numeric) {
    icu::Locale locale = icu::Locale::getDefault();
    // The C and POSIX locales map to a collation that sorts all capitals
    // before all small letters; the root order is the sensible default.
    if (std::string_view(locale.getName()) == "en_US_POSIX" || std::string_view(locale.getLanguage()).empty())
        locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !c) {
        status = U_ZERO_ERROR;
        c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !c) throw std::runtime_error(std::string("ICU collator failed: ") + u_errorName(status));
    c->setStrength(strength);
    c->setAttribute(UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, status);
    c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    return c;
}

const StandardCollators& standardCollators() {
    static const StandardCollators collators{makeCollator(icu::Collator::SECONDARY, true),
                                             makeCollator(icu::Collator::TERTIARY, true)};
    return collators;
}

// Ignores case and width, reads digits as text.
const icu::Collator& caseInsensitiveCollator() {
    static const std::unique_ptr<icu::Collator> collator = makeCollator(icu::Collator::SECONDARY, false);
    return *collator;
}

int compareCollated(const icu::Collator& c, const icu::UnicodeString& a, const icu::UnicodeString& b) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = c.compare(a, b, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU collation failed: ") + u_errorName(status));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace

std::string fromBytesLossy(std::span<const std::uint8_t> bytes) {
    return fromBytesLossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string fromBytesLossy(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    // ICU replaces each maximal invalid subsequence by one U+FFFD.
    return toUTF8(toUnicode(bytes));
}

bool isValidUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

namespace {

bool isHiddenScalar(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

// \u{1B}: upper-case hexadecimal digits, no leading zeros.
void appendEscaped(std::string& shown, std::uint32_t c) {
    char digits[8];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[c % 16];
        c /= 16;
    } while (c != 0);
    shown += "\\u{";
    while (count > 0) shown += digits[--count];
    shown += '}';
}

bool isPictograph(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC); }

// What may stand between a pictograph and the joiner after it: a variation
// selector or a skin-tone modifier.
bool extendsPictograph(UChar32 c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER);
}

// Hands each scalar of the text to `keep` (its bytes) or to `hide` (the
// scalar), as escapedForDisplay sorts them; invalid bytes are kept as
// U+FFFD.
template <class Keep, class Hide>
void sortHiddenScalars(std::string_view s, bool keepsLineFeeds, Keep&& keep, Hide&& hide) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    bool afterPictograph = false;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) {
            keep(std::string_view("\xEF\xBF\xBD"));
            afterPictograph = false;
            continue;
        }
        bool hidden = isHiddenScalar(c) && !(c == '\n' && keepsLineFeeds);
        if (c == 0x200D && afterPictograph) {
            int32_t next = i;
            UChar32 following = -1;
            if (next < length) U8_NEXT(p, next, length, following);
            hidden = following < 0 || !isPictograph(following);
        }
        if (hidden)
            hide(c);
        else
            keep(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        afterPictograph = isPictograph(c) || (afterPictograph && extendsPictograph(c));
    }
}

bool isPrintableASCII(std::string_view s, bool keepsLineFeeds) {
    return std::all_of(s.begin(), s.end(), [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte < 0x7F) || (c == '\n' && keepsLineFeeds);
    });
}

}  // namespace

std::string escapedForDisplay(std::string_view s, bool keepsLineFeeds) {
    if (isPrintableASCII(s, keepsLineFeeds)) return std::string(s);
    std::string shown;
    shown.reserve(s.size() + 16);
    sortHiddenScalars(
        s, keepsLineFeeds, [&](std::string_view bytes) { shown.append(bytes); },
        [&](UChar32 c) { appendEscaped(shown, static_cast<std::uint32_t>(c)); });
    return shown;
}

std::string withoutHiddenCharacters(std::string_view s) {
    if (isPrintableASCII(s, false)) return std::string(s);
    std::string kept;
    kept.reserve(s.size());
    sortHiddenScalars(s, false, [&](std::string_view bytes) { kept.append(bytes); }, [](UChar32) {});
    return kept;
}

std::string isolated(std::string_view s) {
    // ASCII has no right-to-left letters and no directional controls.
    if (isASCII(s)) return std::string(s);
    enum class Open { embedding, isolate };
    std::vector<Open> open;
    std::string inside;
    inside.reserve(s.size() + 8);
    bool reorders = false;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) {
            inside += "\xEF\xBF\xBD";
            continue;
        }
        const auto direction = u_charDirection(c);
        switch (direction) {
            case U_LEFT_TO_RIGHT_EMBEDDING:
            case U_RIGHT_TO_LEFT_EMBEDDING:
            case U_LEFT_TO_RIGHT_OVERRIDE:
            case U_RIGHT_TO_LEFT_OVERRIDE:
                open.push_back(Open::embedding);
                break;
            case U_LEFT_TO_RIGHT_ISOLATE:
            case U_RIGHT_TO_LEFT_ISOLATE:
            case U_FIRST_STRONG_ISOLATE:
                open.push_back(Open::isolate);
                break;
            case U_POP_DIRECTIONAL_FORMAT:
                // A closer with nothing of its kind open is dropped: the
                // bidirectional algorithm would ignore it inside the text
                // but not beside it.
                if (open.empty() || open.back() != Open::embedding) continue;
                open.pop_back();
                break;
            case U_POP_DIRECTIONAL_ISOLATE: {
                // It ends its isolate and whatever was opened inside it.
                const auto isolate = std::find(open.rbegin(), open.rend(), Open::isolate);
                if (isolate == open.rend()) continue;
                open.erase(std::next(isolate).base(), open.end());
                break;
            }
            default:
                break;
        }
        switch (direction) {
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
            case U_ARABIC_NUMBER:
            case U_LEFT_TO_RIGHT_EMBEDDING:
            case U_RIGHT_TO_LEFT_EMBEDDING:
            case U_LEFT_TO_RIGHT_OVERRIDE:
            case U_RIGHT_TO_LEFT_OVERRIDE:
            case U_POP_DIRECTIONAL_FORMAT:
            case U_LEFT_TO_RIGHT_ISOLATE:
            case U_RIGHT_TO_LEFT_ISOLATE:
            case U_FIRST_STRONG_ISOLATE:
            case U_POP_DIRECTIONAL_ISOLATE:
                reorders = true;
                break;
            default:
                break;
        }
        inside.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        inside += *it == Open::isolate ? "\xE2\x81\xA9" : "\xE2\x80\xAC";  // PDI, PDF
    if (!reorders) return inside;
    return "\xE2\x81\xA8" + inside + "\xE2\x81\xA9";  // FSI … PDI
}

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool containsASCIIFolded(std::string_view s, std::string_view lowerNeedle) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(s.begin(), s.end(), lowerNeedle.begin(), lowerNeedle.end(),
                       [&](char a, char b) { return lower(a) == b; }) != s.end();
}

namespace {

// Without a locale, ASCII letters map only among themselves; header names
// and keys are nearly always ASCII, and this spares them the conversion.
std::string asciiMapped(std::string_view s, char from, char to) {
    std::string mapped(s);
    for (auto& c : mapped)
        if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
    return mapped;
}

}  // namespace

std::string lowercased(std::string_view s) {
    if (isASCII(s)) return asciiMapped(s, 'A', 'a');
    icu::UnicodeString u = toUnicode(s);
    u.toLower(icu::Locale::getRoot());
    return toUTF8(u);
}

LowercasedView::LowercasedView(std::string_view s) {
    if (s.size() > short_.size() || !isASCII(s)) {
        long_ = lowercased(s);  // never empty: only an empty text lowers to one
        return;
    }
    std::transform(s.begin(), s.end(), short_.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    size_ = s.size();
}

std::string uppercased(std::string_view s) {
    if (isASCII(s)) return asciiMapped(s, 'a', 'A');
    icu::UnicodeString u = toUnicode(s);
    u.toUpper(icu::Locale::getRoot());
    return toUTF8(u);
}

std::string_view trimmedSpacesAndTabs(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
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
        if (c < 0 || !strip(c)) break;
        start = next;
    }
    int32_t end = length;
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

std::string trimmedLineBreaks(std::string_view s) {
    return trimmedWhere(s, [](UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; });
}

std::vector<std::string_view> nonEmptyLines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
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
            cut(i, 2);
            i += 2;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            cut(i, 3);
            i += 3;
        } else {
            ++i;
        }
    }
    cut(s.size(), 0);
    return lines;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view s, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto end = s.find(separator, start);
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
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

namespace {

template <class Piece>
std::string joinedPieces(std::span<const Piece> pieces, std::string_view separator, bool skipsEmpty) {
    std::string text;
    bool first = true;
    for (const auto& piece : pieces) {
        if (skipsEmpty && piece.empty()) continue;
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
    if (plus) s.remove_prefix(1);
    const auto digits = !plus && s.starts_with('-') ? s.substr(1) : s;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<int> fixedDigits(std::string_view s, std::size_t at, std::size_t count) {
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

std::string folded(std::string_view s, FoldOptions options) {
    if (!options.caseInsensitive && !options.diacriticInsensitive && !options.widthInsensitive) return std::string(s);
    icu::UnicodeString u = toUnicode(s);
    if (options.widthInsensitive) u = foldWidth(u);
    if (options.caseInsensitive) u.foldCase(U_FOLD_CASE_DEFAULT);
    if (options.diacriticInsensitive) u = stripDiacritics(normalize(nfdNormalizer(), u));
    return toUTF8(normalize(nfcNormalizer(), u));
}

std::string nfc(std::string_view s) { return toUTF8(normalize(nfcNormalizer(), toUnicode(s))); }
std::string nfd(std::string_view s) { return toUTF8(normalize(nfdNormalizer(), toUnicode(s))); }
std::string nfkc(std::string_view s) { return toUTF8(normalize(nfkcNormalizer(), toUnicode(s))); }

std::size_t graphemeCount(std::string_view s) {
    std::size_t count = 0;
    forEachGraphemeEnd(s, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixGraphemes(std::string_view s, std::size_t n) {
    if (n == 0) return {};
    std::size_t cut = 0;
    std::size_t taken = 0;
    forEachGraphemeEnd(s, [&](std::size_t end) {
        cut = end;
        return ++taken < n;
    });
    return std::string(s.substr(0, cut));
}

std::vector<std::string> graphemes(std::string_view s) {
    std::vector<std::string> characters;
    std::size_t start = 0;
    forEachGraphemeEnd(s, [&](std::size_t end) {
        characters.emplace_back(s.substr(start, end - start));
        start = end;
        return true;
    });
    return characters;
}

int compareCaseInsensitive(std::string_view a, std::string_view b) {
    return sign(foldCaseForCompare(a).compareCodePointOrder(foldCaseForCompare(b)));
}

int compareNumeric(std::string_view a, std::string_view b) {
    const icu::UnicodeString x = normalize(nfdNormalizer(), toUnicode(a));
    const icu::UnicodeString y = normalize(nfdNormalizer(), toUnicode(b));
    int32_t i = 0, j = 0;
    while (i < x.length() && j < y.length()) {
        UChar32 c = x.char32At(i);
        UChar32 d = y.char32At(j);
        if (isAsciiDigit(c) && isAsciiDigit(d)) {
            // Compare the two runs of digits by value: without leading zeros,
            // the longer run is the larger number, else the digits decide.
            int32_t si = i, sj = j;
            while (i < x.length() && isAsciiDigit(x.charAt(i))) ++i;
            while (j < y.length() && isAsciiDigit(y.charAt(j))) ++j;
            while (si < i - 1 && x.charAt(si) == '0') ++si;
            while (sj < j - 1 && y.charAt(sj) == '0') ++sj;
            if (i - si != j - sj) return i - si < j - sj ? -1 : 1;
            int r = x.tempSubStringBetween(si, i).compare(y.tempSubStringBetween(sj, j));
            if (r != 0) return sign(r);
            continue;
        }
        if (c != d) return c < d ? -1 : 1;
        i += U16_LENGTH(c);
        j += U16_LENGTH(d);
    }
    if (i < x.length()) return 1;
    if (j < y.length()) return -1;
    return 0;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    const icu::UnicodeString x = toUnicode(a);
    const icu::UnicodeString y = toUnicode(b);
    const StandardCollators& collators = standardCollators();
    if (int r = compareCollated(*collators.secondary, x, y)) return r;
    // Equal but for case or width: an order is still forced, so that sorting
    // is stable whatever order the texts came in.
    if (int r = compareCollated(*collators.tertiary, x, y)) return r;
    return sign(normalize(nfdNormalizer(), x).compareCodePointOrder(normalize(nfdNormalizer(), y)));
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    return compareCollated(caseInsensitiveCollator(), toUnicode(a), toUnicode(b));
}

bool equalsCaseInsensitive(std::string_view a, std::string_view b) { return compareCaseInsensitive(a, b) == 0; }

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    auto fold = [](std::string_view s) {
        icu::UnicodeString u = toUnicode(s);
        u.foldCase(U_FOLD_CASE_DEFAULT);
        return normalize(nfcNormalizer(), u);
    };
    return fold(haystack).indexOf(fold(needle)) >= 0;
}

bool isLetterOrDigit(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool containsAsWords(std::string_view haystack, std::string_view needle) {
    const auto scalars = toUTF32(needle);
    if (scalars.empty()) return false;
    const bool wordFirst = isLetterOrDigit(scalars.front());
    const bool wordLast = isLetterOrDigit(scalars.back());
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
        if (wordFirst && at > 0) {
            // The scalar before: back over the continuation bytes to its lead byte.
            auto start = at - 1;
            while (start > 0 && (static_cast<unsigned char>(haystack[start]) & 0xC0) == 0x80) --start;
            const auto before = firstScalar(haystack.substr(start, at - start));
            if (before && isLetterOrDigit(*before)) continue;
        }
        if (wordLast) {
            const auto after = firstScalar(haystack.substr(at + needle.size()));
            if (after && isLetterOrDigit(*after)) continue;
        }
        return true;
    }
    return false;
}

bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool isNumeric(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::optional<std::int64_t> wholeNumberValue(char32_t c) {
    const double value = u_getNumericValue(static_cast<UChar32>(c));
    if (value == U_NO_NUMERIC_VALUE || value != std::floor(value) || std::abs(value) > 1e15) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<char32_t> firstScalar(std::string_view s) {
    if (s.empty()) return std::nullopt;
    UChar32 c = 0;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(std::min<std::size_t>(s.size(), 4)), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::u32string toUTF32(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    std::u32string out;
    out.reserve(s.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) {
            // Same repair as fromBytesLossy: one U+FFFD per maximal invalid part.
            icu::UnicodeString repaired = toUnicode(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            for (int32_t k = 0; k < repaired.length();) {
                UChar32 r = repaired.char32At(k);
                k += U16_LENGTH(r);
                out.push_back(static_cast<char32_t>(r));
            }
            continue;
        }
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string escapedMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string fromUTF32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        UChar32 v = static_cast<UChar32>(c);
        if (c > 0x10FFFF || U_IS_SURROGATE(v)) v = 0xFFFD;
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, v);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Regex

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    int32_t groupCount = 0;
    int32_t timeLimit = 0;

    // A matcher of its own for every use: matchers keep state, the compiled
    // pattern doesn't, so concurrent use from many threads is safe.
    struct Run {
        UTextPtr text;
        std::unique_ptr<icu::RegexMatcher> matcher;
    };
    Run run(std::string_view s) const {
        Run r{openUTF8(s), nullptr};
        UErrorCode status = U_ZERO_ERROR;
        r.matcher.reset(pattern->matcher(status));
        if (U_FAILURE(status) || !r.matcher) throw std::runtime_error(std::string("ICU regex matcher failed: ") + u_errorName(status));
        r.matcher->reset(r.text.get());
        if (timeLimit > 0) r.matcher->setTimeLimit(timeLimit, status);
        return r;
    }

    // The next match; a time-out is thrown rather than read as no match.
    static bool find(icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher.find(status);
        throwOnTimeOut(status);
        return U_SUCCESS(status) && found;
    }
    static void throwOnTimeOut(UErrorCode status) {
        if (status == U_REGEX_TIME_OUT) throw RegexTimeOut("the regular expression ran past its time limit");
    }

    Match capture(icu::RegexMatcher& m, std::string_view s) const {
        UErrorCode status = U_ZERO_ERROR;
        Match match;
        match.begin = static_cast<std::size_t>(m.start64(status));
        match.end = static_cast<std::size_t>(m.end64(status));
        match.groups.resize(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            UErrorCode status = U_ZERO_ERROR;
            int64_t b = m.start64(g, status);
            int64_t e = m.end64(g, status);
            if (U_SUCCESS(status) && b >= 0 && e >= b)
                match.groups[static_cast<std::size_t>(g)] =
                    std::string(s.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b)));
        }
        return match;
    }
};

namespace {

uint32_t regexFlags(const Regex::Options& options) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesNewlines) flags |= UREGEX_DOTALL;
    return flags;
}

// Template expansion: "$" and a group number (as many digits as the largest
// group number has; further digits are plain text) gives that group's text,
// a group that took no part gives nothing; "\" takes the next character
// literally; any other "$" is plain text.
void appendTemplate(std::string& out, std::string_view tmpl, const Regex::Match& match) {
    const std::size_t groupCount = match.groups.size() - 1;
    std::size_t maxDigits = 1;
    for (std::size_t n = groupCount; n >= 10; n /= 10) ++maxDigits;
    for (std::size_t i = 0; i < tmpl.size();) {
        char c = tmpl[i];
        if (c == '\\' && i + 1 < tmpl.size()) {
            // Copy the whole escaped character, which may be several bytes.
            std::size_t start = i + 1;
            int32_t next = static_cast<int32_t>(start);
            UChar32 ch;
            U8_NEXT(reinterpret_cast<const uint8_t*>(tmpl.data()), next, static_cast<int32_t>(tmpl.size()), ch);
            (void)ch;
            out.append(tmpl.substr(start, static_cast<std::size_t>(next) - start));
            i = static_cast<std::size_t>(next);
            continue;
        }
        if (c == '$' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
            std::size_t j = i + 1;
            std::size_t group = 0;
            while (j < tmpl.size() && j - (i + 1) < maxDigits && tmpl[j] >= '0' && tmpl[j] <= '9') {
                group = group * 10 + static_cast<std::size_t>(tmpl[j] - '0');
                ++j;
            }
            if (group <= groupCount && match.groups[group]) out.append(*match.groups[group]);
            i = j;
            continue;
        }
        out.push_back(c);
        ++i;
    }
}

}  // namespace

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

Regex::Regex(std::string_view pattern, Options options) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    impl_->pattern.reset(icu::RegexPattern::compile(toUnicode(pattern), regexFlags(options), parseError, status));
    if (U_FAILURE(status) || !impl_->pattern)
        throw std::invalid_argument("invalid regular expression \"" + std::string(pattern) + "\": " + u_errorName(status));
    std::unique_ptr<icu::RegexMatcher> probe(impl_->pattern->matcher(status));
    if (U_FAILURE(status) || !probe) throw std::runtime_error(std::string("ICU regex matcher failed: ") + u_errorName(status));
    impl_->groupCount = probe->groupCount();
    impl_->timeLimit = std::max<int32_t>(options.timeLimit, 0);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::matches(std::string_view s) const {
    if (!impl_) throw std::logic_error("use of a moved-from Regex");
    auto r = impl_->run(s);
    UErrorCode status = U_ZERO_ERROR;
    bool result = r.matcher->matches(status);
    Impl::throwOnTimeOut(status);
    return U_SUCCESS(status) && result;
}

bool Regex::search(std::string_view s) const {
    if (!impl_) throw std::logic_error("use of a moved-from Regex");
    auto r = impl_->run(s);
    return Impl::find(*r.matcher);
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view s) const {
    if (!impl_) throw std::logic_error("use of a moved-from Regex");
    auto r = impl_->run(s);
    if (!Impl::find(*r.matcher)) return std::nullopt;
    return impl_->capture(*r.matcher, s);
}

std::vector<Regex::Match> Regex::allMatches(std::string_view s) const {
    if (!impl_) throw std::logic_error("use of a moved-from Regex");
    auto r = impl_->run(s);
    std::vector<Match> out;
    while (Impl::find(*r.matcher)) out.push_back(impl_->capture(*r.matcher, s));
    return out;
}

std::string Regex::replaceAll(std::string_view s, std::string_view replacementTemplate) const {
    std::string out;
    std::size_t copied = 0;
    for (const Match& m : allMatches(s)) {
        out.append(s.substr(copied, m.begin - copied));
        appendTemplate(out, replacementTemplate, m);
        copied = m.end;
    }
    out.append(s.substr(copied));
    return out;
}

std::optional<std::string> urlScheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        const bool fits = i == 0 ? std::isalpha(c) != 0 : std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
        if (!fits) return std::nullopt;
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return scheme;
}

}  // namespace tolvane::text
