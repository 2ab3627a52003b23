// Unicode beyond the bytes: normalization, folding of case, diacritics and
// width, grapheme clusters, and the classes of code points.
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TextICU.h"
#include "foundation/TextScalars.h"

#include <cmath>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace tolvane::text {

using namespace icutext;

namespace {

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

}  // namespace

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

bool isLetterOrDigit(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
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

}  // namespace tolvane::text
