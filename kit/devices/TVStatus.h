#pragma once
// An Apple TV's part of its device record.
#include <cstddef>
#include <optional>
#include <string>

#include "foundation/DeviceIdentifier.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct TVStatus {
    bool pairedWithMac = false;
    bool reachable = false;
    std::optional<DeviceIdentifier> identifier;  // the TV's CoreDevice identifier

    bool operator==(const TVStatus&) const = default;
    std::size_t hashValue() const { return hashFields(pairedWithMac, reachable, identifier); }
};

}  // namespace tolvane
