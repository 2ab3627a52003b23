#pragma once
// What the text operations share of ICU: texts to and from ICU's UTF-16
// strings, the normalizers, and a UText that reads a UTF-8 text in place.
// For the Text*.cpp files only (defined in Text.cpp); everything else goes
// through Text.h.
#include <memory>
#include <string>
#include <string_view>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace tolvane::text::icutext {

icu::UnicodeString toUnicode(std::string_view s);
std::string toUTF8(const icu::UnicodeString& u);

// The normalizers, made once; std::runtime_error when ICU has none.
const icu::Normalizer2& nfcNormalizer();
const icu::Normalizer2& nfdNormalizer();
const icu::Normalizer2& nfkcNormalizer();
const icu::Normalizer2& nfkdNormalizer();
// Throws std::runtime_error when the normalization fails.
icu::UnicodeString normalize(const icu::Normalizer2& n, const icu::UnicodeString& u);

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

// A UText over the text's bytes, which must outlive it.
UTextPtr openUTF8(std::string_view s);

}  // namespace tolvane::text::icutext
