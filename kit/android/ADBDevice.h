#pragma once
// One entry of the adb server's long device list, and the reader of that
// list's text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Hashing.h"

namespace tolvane {

struct ADBDevice {
    std::string serial;  // "emulator-5554", a serial number, "host:port", an mDNS service name
    std::string state;   // may hold several words ("no permissions (…)")
    std::optional<std::string> model;
    std::optional<std::string> product;
    std::optional<std::string> transportID;
    std::optional<std::string> usbPath;

    bool isEmulator() const { return serial.starts_with("emulator-"); }
    bool isOnline() const { return state == "device"; }
    // The number after "emulator-"; none for any other serial.
    std::optional<std::int64_t> consolePort() const;
    // The USB path without one trailing "X", as a decimal number.
    std::optional<std::int64_t> usbLocationID() const;
    // Reached over the network: never an emulator or an entry with a USB
    // path; otherwise a serial with ":" or one of adb's mDNS service names.
    bool isNetwork() const;
    // The serial, a blank and the transport id: one connection of a device.
    std::string connectionKey() const { return serial + " " + transportID.value_or(""); }

    bool operator==(const ADBDevice&) const = default;
    std::size_t hashValue() const { return hashFields(serial, state, model, product, transportID, usbPath); }
};

namespace ADB {
// The entries of adb's long device list, in line order; other lines (the
// header, the server's start-up chatter) are skipped. Never fails.
std::vector<ADBDevice> devices(std::string_view list);
// A decimal integer, optionally signed, filling the whole text.
std::optional<std::int64_t> decimal(std::string_view text);
}  // namespace ADB

}  // namespace tolvane
