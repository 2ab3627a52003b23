#pragma once
// A device's preferred languages and region.
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct DeviceLanguage {
    std::vector<std::string> languages;  // most preferred first
    std::optional<std::string> locale;    // the region's locale identifier
    bool restarted = false;               // the interface was restarted to apply a change

    bool operator==(const DeviceLanguage&) const = default;
};

}  // namespace tolvane
