#pragma once
// Reading keyed archives (NSKeyedArchiver property lists) as device services
// answer with them: the flat "$objects" array and the index of the root
// object, with lookups that follow UID references one step at a time. The
// lookups never copy: they return pointers into the archive, valid as long
// as it lives, and an absent result (null, or nothing) for anything missing,
// of another kind or out of range. Class records are never examined.
//
//   keyed::Archive archive = keyed::Archive::parse(bytes);   // throws ArchiveError
//   auto kind = keyed::Obj::integer(keyed::Obj::get(archive, &archive.rootObject(), "associatedRequestType"));
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::bridge::keyed {

// Why bytes are no keyed archive: "archive: no objects" and the like.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Archive {
    std::vector<PropertyList> objects;
    // Always less than the number of objects.
    std::size_t root = 0;

    // Either property-list form; throws ArchiveError. Nesting is bounded
    // by the property-list reader.
    static Archive parse(std::span<const std::uint8_t> bytes);
    const PropertyList& rootObject() const { return objects[root]; }
    // The object a UID names; null when out of range.
    const PropertyList* resolve(const PlistUid& uid) const;
};

struct Obj {
    // The value under `key` of a dictionary object, a UID there resolved.
    static const PropertyList* get(const Archive& archive, const PropertyList* object, std::string_view key);
    // A boolean as 0 or 1, a finite real truncated (saturating), an
    // integer as its signed 64 bits; nothing else (text is never parsed).
    static std::optional<std::int64_t> integer(const PropertyList* value);
    // A boolean, or an integer within the signed range as non-zero.
    static std::optional<bool> boolean(const PropertyList* value);
    // A string (not "$null"), looking through at most three wrapper
    // dictionaries ("NS.string", else "NSString").
    static std::optional<std::string_view> string(const Archive& archive, const PropertyList* value);
    // The numbers of an archived geometry value ("NS.rectval",
    // "NS.pointval" or "NS.sizeval" text), in text order.
    static std::optional<std::vector<double>> nsValueNumbers(const Archive& archive, const PropertyList* object);
};

}  // namespace tolvane::bridge::keyed
