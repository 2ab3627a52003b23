#pragma once
// OPACK, the compact binary encoding in which the two sides of remote
// pairing exchange their "info" dictionaries during pair-setup, to and from
// property-list values. Multi-byte integers, lengths and table indices are
// little-endian; the two floating-point forms are big-endian.
//
// The decoder reads bytes from a device: nesting is bounded (maxDepth) and
// every length is checked against the bytes that remain before anything is
// copied.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink::remotepairing::opack {

// A decoding failure; what() is the fixed text ("unexpected OPACK terminator").
struct OpackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How deep arrays and dictionaries may nest in what is decoded; one level
// deeper fails with "OPACK nesting deeper than 64 levels".
inline constexpr int maxDepth = 64;
// How many bytes back-references may copy in one decoding, beyond which it
// fails with "OPACK back-references copy more than 16777216 bytes".
inline constexpr std::size_t maxCopiedBytes = 16 * 1024 * 1024;

// The encoding of one value, entries of dictionaries in their order. Dates
// and UIDs have no OPACK form: they are left out of their container (a
// dictionary entry with one goes entirely), and a bare one encodes as
// nothing.
std::vector<std::uint8_t> plistToOpack(const PropertyList& value);

// Decodes one value at `position` (advanced past it), entering values into
// the object table as back-references count them. Throws OpackError.
PropertyList opackToPlistInner(std::span<const std::uint8_t> input, std::size_t& position,
                               std::vector<PropertyList>& table);

}  // namespace tolvane::quellink::remotepairing::opack
