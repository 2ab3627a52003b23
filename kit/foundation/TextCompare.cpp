// Comparing and searching texts: case-insensitive, by the numbers in them,
// in the current locale's order, and as whole words.
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TextICU.h"

#include <memory>
#include <stdexcept>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/utf16.h>

namespace tolvane::text {

using namespace icutext;

namespace {

icu::UnicodeString foldCaseForCompare(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return normalize(nfdNormalizer(), u);
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool isAsciiDigit(UChar32 c) { return c >= '0' && c <= '9'; }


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

}  // namespace tolvane::text
