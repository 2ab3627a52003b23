#pragma once
// What one phone-information exchange told about a phone: its properties,
// its name setting, its density and its display.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/AndroidDisplay.h"

namespace tolvane {

struct AndroidPhoneInfo {
    std::map<std::string, std::string> properties;
    std::optional<std::string> deviceName;  // trimmed; "null" kept as printed
    std::optional<std::int64_t> density;
    std::optional<AndroidDisplay> display;

    AndroidPhoneInfo() = default;
    AndroidPhoneInfo(std::map<std::string, std::string> properties, std::optional<std::string> deviceName,
                     std::optional<std::int64_t> density, std::optional<AndroidDisplay> display)
        : properties(std::move(properties)),
          deviceName(std::move(deviceName)),
          density(density),
          display(std::move(display)) {}
    // The four parts of the phone-information command, split at `separator`:
    // getprop, the device-name setting, wm density, dumpsys display's lines.
    AndroidPhoneInfo(std::string_view output, std::string_view separator);

    bool booted() const;
    std::optional<std::string> serialNumber() const;
    std::optional<std::string> property(const std::string& key) const;

    bool operator==(const AndroidPhoneInfo&) const = default;
};

}  // namespace tolvane
