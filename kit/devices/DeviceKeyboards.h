#pragma once
// The keyboards of a device as its preferences list them.
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct DeviceKeyboards {
    std::vector<std::string> current;    // the current keyboard, then the next one
    std::vector<std::string> enabled;
    std::vector<std::string> languages;
    std::optional<std::string> locale;

    bool operator==(const DeviceKeyboards&) const = default;
};

}  // namespace tolvane
