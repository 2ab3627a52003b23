#pragma once
// How elements read as text: the coordinates of a listing row, and the
// writing script of a letter, of a text and of counted letters.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// A coordinate rounded to the nearest integer, halves away from zero; none
// when that is not a 64-bit integer.
std::optional<std::int64_t> roundedCoordinate(double value);
// The rounded coordinate in decimal; "%g" of the rounded value when it is
// not a 64-bit integer.
std::string coordinateText(double value);

// The script of a short text (a character, a key's label) by its first
// scalar: "Greek", "Cyrillic", …, "Latin", "non-Latin", or "other" when empty.
std::string letterScript(std::string_view text);
// Whether the first scalar is a Latin letter; none for an empty text.
std::optional<bool> isLatinLetter(std::string_view text);
// The script with the highest count. On a tie any script beats "Latin", and
// of the others the name that sorts first wins. None without counts.
std::optional<std::string> dominantScript(const std::map<std::string, std::int64_t>& counts);

}  // namespace tolvane
