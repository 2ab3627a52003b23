#pragma once
// The readiness answer of the native bridge for one real Apple device, and
// the two device actions that go through the same kind of blocking call.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "devices/DeviceIssue.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct DeviceProbe {
    bool connected = false;                       // "connected": the bridge found the device
    std::optional<bool> paired;                   // "paired"
    std::optional<bool> trusted;                  // "trusted"
    std::optional<bool> locked;                   // "locked"
    std::optional<bool> developerMode;            // "developer_mode"
    std::optional<bool> wifiConnections;          // "wifi_connections"
    std::optional<std::string> lockdownError;     // "lockdown_error"
    std::optional<std::string> error;             // "error"

    DeviceProbe() = default;
    // Each field from its key when the value has the field's type; anything
    // else leaves the default. `json` need not be an object.
    explicit DeviceProbe(const nlohmann::json& json);

    // Probes the device now. Blocks until the bridge answers; never fails.
    static DeviceProbe run(const std::string& udid);
    // The probe for one answer text of the bridge, as run() builds it.
    static DeviceProbe fromAnswer(std::string_view answer);

    // At most one issue; only explicit answers raise one.
    std::optional<DeviceIssue> issue() const;

    // Asks the device to show its Developer Mode switch. Blocks; throws
    // TolvaneError when the device doesn't.
    static void revealDeveloperMode(const std::string& udid);
    // Asks the device to accept connections over Wi-Fi. Blocks; throws
    // TolvaneError when it doesn't.
    static void enableWiFiConnections(const std::string& udid);
    // What the two actions make of one answer text of the bridge.
    static void checkRevealAnswer(std::string_view answer);
    static void checkWiFiAnswer(std::string_view answer);

    bool operator==(const DeviceProbe&) const = default;
    std::size_t hashValue() const;
};

}  // namespace tolvane
