#pragma once
// Two more of the ICU-backed text operations of Text.h (implemented in
// TextSplit.cpp and TextUnicode.cpp), kept apart so that few files depend
// on them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::text {

// Unicode blanks (space separators) and tabs off both ends: line breaks stay.
std::string trimmedBlanks(std::string_view s);

// The whole number a code point stands for (any script's digits, and
// numerals whose value is whole); none for every other code point.
std::optional<std::int64_t> wholeNumberValue(char32_t c);

}  // namespace tolvane::text
