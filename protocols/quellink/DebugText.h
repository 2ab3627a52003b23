#pragma once
// The diagnostic forms the library's errors and records print: a text in
// double quotes with quotes, backslashes and control characters escaped by
// a backslash, and bytes as a bracketed list of decimal numbers.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::quellink {

// "a \"b\"\n" for a "b" and a line feed; other control characters as \u{1b}.
std::string debugQuoted(std::string_view text);
// [1, 2, 255]
std::string debugBytes(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::quellink
