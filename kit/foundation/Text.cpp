// Texts as bytes and scalars: UTF-8 checked and repaired, UTF-32 to and
// from it, ASCII tests, case mapping, a URL's scheme; and the ICU plumbing
// the other text files share (TextICU.h). Splitting and joining, display
// escaping, normalization and graphemes, comparison and regular
// expressions each have a file of their own.
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TextICU.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tolvane::text {

namespace {

// Decodes, checks and converts UTF-8 text. Work that needs Unicode rules takes one path: toUnicode
// decodes into ICU's UTF-16 string, ICU transforms it, and toUTF8 encodes the result. ASCII or
// already valid input leaves that path early and is handled byte by byte or copied. Malformed
// bytes are not an error in the conversions but come out as U+FFFD, while a failure reported by
// ICU is thrown as std::runtime_error. The shared state is the four normalizers, each looked up on
// first use and kept.
const icu::Normalizer2& normalizer(UNormalization2Mode mode, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getInstance(nullptr, name, mode, status);
    if (U_FAILURE(status) || !n) throw std::runtime_error(std::string("ICU normalizer unavailable: ") + u_errorName(status));
    return *n;
}

}  // namespace

namespace icutext {

// Malformed sequences turn into U+FFFD here, so callers get a string for any bytes. ICU counts in
// int32_t, so the size must fit one.
icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// ICU owns the instance, so it must not be deleted. If the lookup throws, the static stays
// uninitialized and the next call tries again.
const icu::Normalizer2& nfcNormalizer() {
    static const icu::Normalizer2& n = normalizer(UNORM2_COMPOSE, "nfc");
    return n;
}
const icu::Normalizer2& nfdNormalizer() {
    // "nfc" is right for NFD too: ICU keeps both directions in one data set, and the mode picks
    // decomposition.
    static const icu::Normalizer2& n = normalizer(UNORM2_DECOMPOSE, "nfc");
    return n;
}
const icu::Normalizer2& nfkcNormalizer() {
    static const icu::Normalizer2& n = normalizer(UNORM2_COMPOSE, "nfkc");
    return n;
}
const icu::Normalizer2& nfkdNormalizer() {
    // As with NFD, the composed form's data set serves the decomposition.
    static const icu::Normalizer2& n = normalizer(UNORM2_DECOMPOSE, "nfkc");
    return n;
}

icu::UnicodeString normalize(const icu::Normalizer2& n, const icu::UnicodeString& u) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = n.normalize(u, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU normalization failed: ") + u_errorName(status));
    return out;
}

// The UText reads the bytes of s in place, so they must outlive the returned pointer.
UTextPtr openUTF8(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    UText* t = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU text failed: ") + u_errorName(status));
    return UTextPtr(t);
}

}  // namespace icutext

using namespace icutext;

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
        // Moves i past the sequence and sets c negative if it is malformed, which includes
        // overlong forms, encoded surrogates and a sequence cut off by the end, such as a lone C3.
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

bool isASCII(std::string_view s) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test without the
    // cast.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Just the bytes of s are lowered, so a needle with a capital never matches: "type" is found in
// "Content-Type", "Type" is not.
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
    // The root locale keeps the result independent of the user's: under Turkish rules "I" would
    // become a dotless "ı".
    u.toLower(icu::Locale::getRoot());
    return toUTF8(u);
}

LowercasedView::LowercasedView(std::string_view s) {
    // Exactly 64 ASCII bytes still fit the buffer. Non-ASCII text goes to long_ whatever its size,
    // as its mapping can change the byte count.
    if (s.size() > short_.size() || !isASCII(s)) {
        long_ = lowercased(s);  // never empty: only an empty text lowers to one
        return;
    }
    std::transform(s.begin(), s.end(), short_.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // long_ stays empty on this path, which is how view() knows to read short_. The buffer has no
    // terminator, so size_ alone bounds it.
    size_ = s.size();
}

std::string uppercased(std::string_view s) {
    if (isASCII(s)) return asciiMapped(s, 'a', 'A');
    icu::UnicodeString u = toUnicode(s);
    // Full mapping can lengthen the text: "ß" becomes "SS".
    u.toUpper(icu::Locale::getRoot());
    return toUTF8(u);
}

std::optional<char32_t> firstScalar(std::string_view s) {
    if (s.empty()) return std::nullopt;
    UChar32 c = 0;
    int32_t i = 0;
    // A scalar takes at most four bytes, so the rest of s is not looked at.
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(std::min<std::size_t>(s.size(), 4)), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::u32string toUTF32(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    std::u32string out;
    // Each scalar, repaired ones included, uses up at least one byte, so this capacity is enough.
    out.reserve(s.size());
    for (int32_t i = 0; i < length;) {
        // Marks where a malformed part begins: in 61 FF 62 the FF gives start 1 and i 2, and the
        // result is "a", U+FFFD, "b".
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

std::string fromUTF32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        UChar32 v = static_cast<UChar32>(c);
        // The append macro below checks nothing, so surrogates and values past the last code point
        // are replaced first. The range test uses the unsigned c, since a huge value could be
        // negative as v.
        if (c > 0x10FFFF || U_IS_SURROGATE(v)) v = 0xFFFD;
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, v);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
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
