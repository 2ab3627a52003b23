#pragma once
// The house JSON reader and writer, and number formatting. JSON that comes
// from outside (a peer, a file, a tool's output) is read through readJson();
// writing goes through here where a form is fixed: sorted keys, the
// "key" : value pretty form, unescaped slashes, whole doubles as 3.0.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

// How deep arrays and objects (and property-list containers) may nest in
// what is read from outside. Copies, comparisons and writers of a value
// recurse once a level, so a deeper value would end the process with a
// stack overflow long after it was read.
inline constexpr int maxNestingDepth = 512;

// Reads JSON text from outside. Text that is not JSON, or whose arrays and
// objects nest more than maxNestingDepth deep, reads as a discarded value,
// or throws nlohmann::json::parse_error when allowExceptions is set.
// Brackets inside strings do not count. A long string in the text (a
// request body's megabytes of one text) costs its value and little more
// while it is read.
nlohmann::json readJson(std::string_view text, bool allowExceptions = false);
nlohmann::json readJson(std::span<const std::uint8_t> bytes, bool allowExceptions = false);

// JSON text from outside, looked over once before it is read (how deep it
// nests, where its long strings lie, how many values it holds), so that
// what reading it would cost can be judged before it is paid: a value read
// costs some tens of bytes and a block of its own whatever it holds, so a
// body of a million one-letter strings costs many times one long text of
// the same bytes.
//
//   const JsonText body(bytes);
//   if (body.values() > limit) refuse();
//   auto value = body.read();       // readJson(bytes), without a second look
//
// The text must outlive the JsonText.
class JsonText {
public:
    explicit JsonText(std::string_view text);

    // The values the text holds: each array and object, each element of an
    // array and each member of an object (its key and value together), as
    // its brackets and commas outside strings tell; exact for JSON text
    // (an empty array or object counts one more), a bound for the rest.
    std::size_t values() const { return values_; }
    // As readJson().
    nlohmann::json read(bool allowExceptions = false) const;

    // A long string of the text (its bytes between the quotes from
    // longJsonStringBytes on): its ordinal among all the text's strings
    // (keys and values, in the order they stand), and where its bytes lie.
    struct LongString {
        std::size_t ordinal;
        std::size_t begin;
        std::size_t end;
    };

private:
    std::string_view text_;
    // Where arrays and objects first nest deeper than maxNestingDepth; the
    // look stops there.
    std::optional<std::size_t> tooDeepAt_;
    // The text ends inside a string, so it is not JSON.
    bool endsInString_ = false;
    std::size_t values_ = 0;
    std::vector<LongString> longStrings_;
};

struct JsonStyle {
    bool sortedKeys = false;
    bool pretty = false;             // two-blank indent, "key" : value
    bool escapeSlashes = true;       // "/" written as "\/" like the platform encoder
    bool wholeDoublesWithFraction = true;  // a double 3.0 as "3.0"; false writes "3"
};

std::string writeJson(const nlohmann::json& value, JsonStyle style = {});

// Shortest text that reads back as the same double; whole numbers keep ".0"
// only when keepWholeFraction is set ("3.0"), else "3". Locale-independent.
std::string formatDouble(double value, bool keepWholeFraction = false);
// Fixed number of fraction digits ("%.2f"), locale-independent.
std::string formatFixed(double value, int fractionDigits);
// The C locale's decimal conversion of a number in text, whatever locale the
// process runs in; none unless the whole text is the number (no blanks
// around it).
std::optional<double> readDecimal(const std::string& text);

}  // namespace tolvane
