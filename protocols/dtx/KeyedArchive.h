#pragma once
// Keyed archives (the "NSKeyedArchiver" form of binary property lists) that
// carry DTX payloads and archived arguments: a top-level dictionary with
// "$archiver", "$version", "$top" {"root": UID} and "$objects", whose first
// entry is "$null". Texts, numbers, booleans, data and dates are plain
// objects; arrays and dictionaries are "NSArray"/"NSDictionary" objects
// with "NS.objects" (and "NS.keys") referring to other objects by UID.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink::dtx {

class KeyedArchiveError : public std::runtime_error {
public:
    explicit KeyedArchiveError(const std::string& message) : std::runtime_error(message) {}
    std::string debugText() const;
};

// The archive of a value, as binary property-list bytes.
std::vector<std::uint8_t> archive(const PropertyList& value);

// The value an archive holds. Throws KeyedArchiveError for bytes that are no
// property list, no keyed archive, or that nest deeper than a property list
// may (references that loop included). An object of another class reads as
// the dictionary of its fields with references resolved; "$null" inside a
// collection is left out.
PropertyList unarchive(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::quellink::dtx
