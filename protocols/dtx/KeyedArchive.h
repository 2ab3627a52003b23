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

// Builds an archive object by object, for archives whose objects are of
// classes of their own (a record with its fields as direct keys) beside
// plain values, arrays and dictionaries:
//
//   ArchiveWriter writer;
//   auto id = writer.value(PropertyList(42));
//   auto root = writer.object("AXPTranslationObject", {{"objectID", id}});
//   auto bytes = writer.finish(root);
class ArchiveWriter {
public:
    ArchiveWriter();
    // A value as archive() stores it: arrays and dictionaries (and dates)
    // as NSArray/NSDictionary objects, anything else plainly.
    PlistUid value(const PropertyList& value);
    // A record of the class, holding the fields as given (UIDs included).
    PlistUid object(const std::string& className, PlistDictionary fields);
    // The archive with this root, as binary property-list bytes.
    std::vector<std::uint8_t> finish(PlistUid root);

private:
    PlistUid reserve();
    PlistUid classOf(const std::string& name);

    PropertyList::Array objects_;
    std::vector<std::pair<std::string, PlistUid>> classes_;
};

// The value an archive holds. Throws KeyedArchiveError for bytes that are no
// property list, no keyed archive, or that nest deeper than a property list
// may (references that loop included). An object of another class reads as
// the dictionary of its fields with references resolved; "$null" inside a
// collection is left out.
PropertyList unarchive(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::quellink::dtx
