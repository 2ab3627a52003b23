#pragma once
// What usbmuxd reports about attached devices.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "foundation/EnumTable.h"

namespace tolvane::Usbmux {

// Raw values "USB" and "Network", as usbmuxd names them (case-sensitive).
enum class ConnectionType { usb, network };

struct Device {
    std::int64_t deviceID = 0;
    std::string udid;
    ConnectionType connectionType = ConnectionType::usb;
    std::optional<std::int64_t> productID;

    bool operator==(const Device&) const = default;
};

struct Attached {
    Device device;
    bool operator==(const Attached&) const = default;
};

struct Detached {
    std::int64_t deviceID = 0;
    bool operator==(const Detached&) const = default;
};

// attached(Device) or detached(deviceID:).
using Event = std::variant<Attached, Detached>;

}  // namespace tolvane::Usbmux

namespace tolvane {
template <>
struct EnumTraits<Usbmux::ConnectionType> {
    using E = Usbmux::ConnectionType;
    static constexpr EnumTable<E, std::string_view, 2> table{{{
        {E::usb, "USB"},
        {E::network, "Network"},
    }}};
};
}  // namespace tolvane
