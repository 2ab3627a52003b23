#pragma once
// Lockdown frames as a peer writes them (a 4-byte big-endian length, then
// the property list), and the frames a client wrote cut apart again.
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/BigEndian.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::testing {

inline std::vector<std::uint8_t> lockdownFrame(std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out;
    appendBigEndian<std::uint32_t>(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<std::uint8_t> lockdownFrame(const PropertyList& value) {
    const auto xml = value.xml();
    return lockdownFrame(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
}

// The dictionaries of the frames in `written`, in order.
inline std::vector<PlistDictionary> lockdownRequests(std::span<const std::uint8_t> written) {
    std::vector<PlistDictionary> requests;
    for (std::size_t at = 0; at + 4 <= written.size();) {
        const std::size_t n = loadBigEndian<std::uint32_t>(written.data() + at);
        auto value = PropertyList::read(written.subspan(at + 4, n));
        requests.push_back(value.dictionary() ? *value.dictionary() : PlistDictionary{});
        at += 4 + n;
    }
    return requests;
}

}  // namespace tolvane::testing
