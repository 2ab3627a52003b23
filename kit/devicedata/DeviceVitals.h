#pragma once
// A device's battery and storage at one moment. Every part is optional: each
// kind of device reports a different subset. The value owns the texts the
// rest of the system shows of it: the one-line summaries agents get, the
// short battery text of the app, the battery symbol and the used share of
// the storage.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct DeviceVitals {
    std::optional<std::int64_t> batteryLevel;  // percent, 0 to 100
    std::optional<bool> isCharging;
    std::optional<bool> isPluggedIn;            // external power, charging or not
    std::optional<std::int64_t> batteryHealth;  // percent of the design capacity
    std::optional<double> batteryTemperature;   // degrees Celsius
    std::optional<std::int64_t> batteryCycles;
    std::optional<std::int64_t> storageCapacity;   // bytes
    std::optional<std::int64_t> storageAvailable;  // bytes

    DeviceVitals() = default;
    // The reply of the bridge's vitals request: {"battery": {"level",
    // "charging", "external", "health", "temperature", "cycles"}, "storage":
    // {"capacity", "available"}}; a member of another type is left absent,
    // whole numbers are cut toward zero. Never fails.
    explicit DeviceVitals(const nlohmann::json& json);

    // "85%, charging, health 92%, 31.5 °C, 412 cycles"; none when nothing of
    // the battery is known.
    std::optional<std::string> batterySummary() const;
    // "12.3 GB free of 128 GB"; none without the free space.
    std::optional<std::string> storageSummary() const;
    // "Charging · health 92%", in the user's language; none when neither
    // the state nor the health is known.
    std::optional<std::string> batteryDetail() const;
    // The name of the symbol that pictures the battery.
    std::string batterySymbol() const;
    // The used share of the storage, 0 to 1.
    std::optional<double> storageUsed() const;

    // Temperatures compare as numbers: one that is not a number never equals.
    bool operator==(const DeviceVitals&) const = default;
};

}  // namespace tolvane
