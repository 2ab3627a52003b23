// JSON from outside with long strings in it, as a request body of one huge
// text is: the reader that takes long strings apart from the rest of the
// text reads it as nlohmann's parser reads it, the same value or the same
// refusal. The text is read as it is, and again with its first two strings
// made long, each lengthened at its start so that the length from which a
// string counts as long falls inside each escape or character of several
// bytes among its first bytes, and at its end (long with its last byte) and
// just past it (short by one). The values the look before reading counts
// are never fewer than the elements and members read. The fuzz build makes
// strings long from a few dozen bytes on (foundation/JsonLongStrings.h), so
// that the texts stay small and every input goes through all those places.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/JsonLongStrings.h"
#include "fuzz/FuzzSupport.h"

namespace {

// How far into a string's first bytes the length from which it counts as
// long is moved: across the longest escape, a surrogate pair's twelve bytes.
// Each place costs a reading of the whole long text by both readers, which
// in the ordinary build, where strings are long from a megabyte on, takes
// nlohmann's parser a fifth of a second: its replay of the kept inputs makes
// each string long from its start only.
constexpr std::size_t splitReach = tolvane::longJsonStringBytes <= 4096 ? 12 : 0;

// Where the text's first two strings begin, past their opening quotes, as
// the reader sees them: in a string a backslash takes the byte after it.
std::vector<std::size_t> firstTwoStrings(std::string_view text) {
    std::vector<std::size_t> begins;
    bool inString = false;
    for (std::size_t i = 0; i < text.size() && begins.size() < 2; ++i) {
        if (!inString) {
            if (text[i] == '"') {
                inString = true;
                begins.push_back(i + 1);
            }
        } else if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            inString = false;
        }
    }
    return begins;
}

bool escapeAt(std::string_view text, std::size_t at) { return at <= text.size() && text.substr(at).starts_with("\\u"); }

// The bytes that the character or escape at `at` takes, as far as the text
// has them; a surrogate pair's two escapes make one character.
std::size_t characterWidth(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t width = 1;
    if (escapeAt(text, at)) {
        unsigned code = 0;
        const auto hex = text.substr(at + 2, 4);
        std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
        width = code >= 0xD800 && code <= 0xDBFF && escapeAt(text, at + 6) ? 12 : 6;
    } else if (c == '\\' || (c >= 0xC0 && c < 0xE0)) {
        width = 2;
    } else if (c >= 0xE0) {
        width = c >= 0xF0 ? 4 : 3;
    }
    return std::min(width, text.size() - at);
}

// For the string that begins at `begin`, each place where the length from
// which it counts as long may fall to tell, as the number of its first
// bytes that lie past that length: inside an escape or a character of
// several bytes, and at its end and one past it, as far as splitReach. Its
// start when none of them lies there.
std::vector<std::size_t> placesOf(std::string_view text, std::size_t begin) {
    std::vector<std::size_t> places;
    for (std::size_t at = begin; at < text.size() && at - begin <= splitReach;) {
        if (text[at] == '"') {
            places.push_back(at - begin);
            places.push_back(at - begin + 1);
            break;
        }
        const auto width = characterWidth(text, at);
        for (std::size_t inside = 1; inside < width && at - begin + inside <= splitReach; ++inside)
            places.push_back(at - begin + inside);
        at += width;
    }
    if (places.empty()) places.push_back(0);
    return places;
}

// Whether the reader refuses the text for its nesting, which nlohmann's
// parser has no limit for. Lengthening strings leaves the nesting as it is.
// (Asked for its error, the reader throws nlohmann's for other texts that
// are no JSON, a number out of range among them.)
bool nestsTooDeep(std::string_view text) {
    try {
        (void)tolvane::readJson(text, true);
    } catch (const nlohmann::json::exception& error) {
        return std::string_view(error.what()).find("nest more than") != std::string_view::npos;
    }
    return false;
}

// The elements and members of every array and object in the value: what
// the look before reading must count at least, or a body of more values
// than the limit would be read whole.
std::size_t elementsAndMembers(const nlohmann::json& value) {
    if (!value.is_structured()) return 0;
    std::size_t count = value.size();
    for (const auto& each : value) count += elementsAndMembers(each);
    return count;
}

void readsAsTheParserReads(std::string_view text) {
    const auto read = tolvane::readJson(text);
    const auto expected = nlohmann::json::parse(text, nullptr, false);
    tolvane::fuzz::check(read.is_discarded() == expected.is_discarded(), "refused exactly when the parser refuses");
    if (!read.is_discarded()) {
        tolvane::fuzz::check(read == expected, "the same value as the parser reads");
        tolvane::fuzz::check(tolvane::JsonText(text).values() >= elementsAndMembers(expected),
                             "the look counts every element and member the value holds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tolvane::fuzz::text(data, size);
    // nlohmann's parser takes a NUL byte for the end of the text and reads
    // what stands before it; the reader of long strings reads the whole
    // text, and refuses what follows the value there.
    if (text.find('\0') != std::string_view::npos || nestsTooDeep(text)) return 0;
    readsAsTheParserReads(text);

    const auto begins = firstTwoStrings(text);
    std::vector<std::vector<std::size_t>> places;
    std::size_t variants = 0;
    for (const auto begin : begins) {
        places.push_back(placesOf(text, begin));
        variants = std::max(variants, places.back().size());
    }
    // The two strings take their places side by side; one that has fewer
    // stays at its last.
    std::string longer;
    for (std::size_t variant = 0; variant < variants; ++variant) {
        longer.clear();
        std::size_t from = 0;
        for (std::size_t k = 0; k < begins.size(); ++k) {
            const auto past = places[k][std::min(variant, places[k].size() - 1)];
            longer.append(text, from, begins[k] - from);
            longer.append(tolvane::longJsonStringBytes - past, 'a');
            from = begins[k];
        }
        longer.append(text, from);
        readsAsTheParserReads(longer);
    }
    return 0;
}
