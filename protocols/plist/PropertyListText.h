#pragma once
// The old text form of property lists, as some tools still print them:
// {key = value;} dictionaries, (a, b) arrays, quoted or bare strings,
// <hex> data, with // and /* */ comments. It has no numbers, dates or
// booleans: every scalar is a string.
#include <span>
#include <string_view>

#include "protocols/plist/PropertyList.h"

namespace tolvane {

// Reads one whole text-form property list (a top level of bare
// "key = value;" entries reads as a dictionary). Throws PropertyListError.
PropertyList readPropertyListText(std::string_view text);

// Reads any of the three forms: binary by its header, XML when it begins
// (after blanks) with "<?xml", "<!DOCTYPE" or "<plist", else the text form.
PropertyList readPropertyListAnyForm(std::span<const std::uint8_t> bytes);

}  // namespace tolvane
