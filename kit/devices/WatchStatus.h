#pragma once
// An Apple Watch's part of its device record.
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/Hashing.h"

namespace tolvane {

struct WatchStatus {
    bool pairedWithMac = false;
    bool reachable = false;
    bool needsXcode = false;
    std::vector<std::string> phones;  // names of the iPhones it is paired with

    bool operator==(const WatchStatus&) const = default;
    std::size_t hashValue() const { return hashFields(pairedWithMac, reachable, needsXcode, phones); }
};

}  // namespace tolvane
