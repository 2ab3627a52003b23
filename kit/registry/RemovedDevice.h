#pragma once
// A real device the user took off the device list: kept, with the name and
// symbol it had, so the app can offer to add it back.
#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/DeviceIdentifier.h"

namespace tolvane {

struct RemovedDevice {
    DeviceIdentifier udid;   // also its identity
    std::string name;        // kept current while the device is present
    std::string symbolName;  // the device kind's symbol when it was removed

    const DeviceIdentifier& id() const { return udid; }

    // Alike as stored, the UDID's case too (the identity ignores it).
    bool operator==(const RemovedDevice& other) const;
    std::size_t hashValue() const;
};

// Exactly the keys "udid", "name" and "symbolName"; reading needs all three
// as texts.
void to_json(nlohmann::json& j, const RemovedDevice& device);
void from_json(const nlohmann::json& j, RemovedDevice& device);

}  // namespace tolvane
