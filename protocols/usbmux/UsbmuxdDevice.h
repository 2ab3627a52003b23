#pragma once
// One device as usbmuxd lists it, for the device protocol library.
#include <cstdint>
#include <string>
#include <variant>

#include "UsbmuxdAddr.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink {

class UsbmuxdProvider;

struct UsbmuxdDevice {
    // How the device is reached.
    class Connection {
    public:
        struct Usb {
            bool operator==(const Usb&) const = default;
        };
        struct Network {
            std::string address;  // numeric IPv4 or IPv6
            bool operator==(const Network&) const = default;
        };
        struct Unknown {
            std::string name;  // usbmuxd's name, or "Network 1E" for an odd family
            bool operator==(const Unknown&) const = default;
        };

        Connection(Usb v = {}) : value_(v) {}
        Connection(Network v) : value_(std::move(v)) {}
        Connection(Unknown v) : value_(std::move(v)) {}

        bool isUsb() const { return std::holds_alternative<Usb>(value_); }
        const Network* network() const { return std::get_if<Network>(&value_); }
        const Unknown* unknown() const { return std::get_if<Unknown>(&value_); }
        // Usb, Network(192.168.1.20), Unknown("WiFi")
        std::string debugText() const;

        bool operator==(const Connection&) const = default;

    private:
        std::variant<Usb, Network, Unknown> value_;
    };

    Connection connectionType;
    std::string udid;
    std::uint32_t deviceId = 0;

    // An entry of a device list answer; fails with QuellinkError (Plist for
    // missing keys, UnexpectedResponse for an unusable network address).
    static UsbmuxdDevice fromEntry(const PlistDictionary& entry);

    // A provider for this device: tag equal to the device id.
    UsbmuxdProvider toProvider(UsbmuxdAddr addr, std::string label) const;

    bool operator==(const UsbmuxdDevice&) const = default;
};

}  // namespace tolvane::quellink
