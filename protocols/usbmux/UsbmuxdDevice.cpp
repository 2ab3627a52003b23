#include "UsbmuxdDevice.h"

#include <fmt/format.h>

#include <asio/ip/address.hpp>

#include "UsbmuxdProvider.h"
#include "protocols/quellink/DebugText.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {

namespace {

constexpr std::uint8_t familyIPv4 = 2;
constexpr std::uint8_t familyIPv6 = 30;  // as the device's BSD numbers it
constexpr std::uint8_t lengthIPv4 = 16;  // of a BSD IPv4 socket address
constexpr std::uint8_t lengthIPv6 = 28;

UsbmuxdDevice::Connection ipv4(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 16) {
        log::warning("IPv4 address is less than 16 bytes");
        throw QuellinkError::unexpectedResponse("IPv4 network address too short, expected 16 bytes");
    }
    asio::ip::address_v4::bytes_type address{bytes[4], bytes[5], bytes[6], bytes[7]};
    return UsbmuxdDevice::Connection::Network{asio::ip::address_v4(address).to_string()};
}

UsbmuxdDevice::Connection ipv6(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 28) {
        log::warning("IPv6 address is less than 28 bytes");
        throw QuellinkError::unexpectedResponse("IPv6 network address too short, expected 28 bytes");
    }
    asio::ip::address_v6::bytes_type address;
    std::copy(bytes.begin() + 8, bytes.begin() + 24, address.begin());
    return UsbmuxdDevice::Connection::Network{asio::ip::address_v6(address).to_string()};
}

UsbmuxdDevice::Connection unknownFamily(std::uint8_t family) {
    return UsbmuxdDevice::Connection::Unknown{fmt::format("Network {:02X}", family)};
}

// A socket address in the BSD layout (length, family) or with the family
// first; the port bytes are not used.
UsbmuxdDevice::Connection networkAddress(const PropertyList* value) {
    if (!value) {
        log::warning("Device is network attached, but has no network info");
        throw QuellinkError::unexpectedResponse("network device missing NetworkAddress field");
    }
    const auto& bytes = *value->data();
    if (bytes.size() < 8) {
        log::warning("Device address bytes len < 8");
        throw QuellinkError::unexpectedResponse("network address too short, expected at least 8 bytes");
    }
    const std::uint8_t b0 = bytes[0];
    const std::uint8_t b1 = bytes[1];
    switch (b0) {
        case familyIPv4: return ipv4(bytes);
        case lengthIPv4:
            if (b1 == familyIPv4) return ipv4(bytes);
            log::warning(fmt::format("Expected IPv4 family ({:02X}) but got {:02X} for length 0x10", familyIPv4, b1));
            return unknownFamily(b1);
        case lengthIPv6:
            if (b1 == familyIPv6) return ipv6(bytes);
            log::warning(fmt::format("Expected IPv6 family ({:02X}) but got {:02X} for length 0x1C", familyIPv6, b1));
            return unknownFamily(b1);
        case familyIPv6: return ipv6(bytes);
        default:
            log::warning(fmt::format("Unknown IP address protocol: {:02X}", b0));
            return unknownFamily(b0);
    }
}

const PropertyList& requiredEntry(const PlistDictionary& dict, std::string_view key) {
    const PropertyList* value = dict.find(key);
    if (!value) throw plistError(PropertyListError("missing field `" + std::string(key) + "`"));
    return *value;
}

[[noreturn]] void malformedEntry(std::string_view key) {
    throw plistError(PropertyListError("invalid type for field `" + std::string(key) + "`"));
}

}  // namespace

std::string UsbmuxdDevice::Connection::debugText() const {
    if (isUsb()) return "Usb";
    if (const auto* n = network()) return "Network(" + n->address + ")";
    return "Unknown(" + debugQuoted(unknown()->name) + ")";
}

UsbmuxdDevice UsbmuxdDevice::fromEntry(const PlistDictionary& entry) {
    auto deviceId = requiredEntry(entry, "DeviceID").integer();
    if (!deviceId || !deviceId->uint64() || *deviceId->uint64() > UINT32_MAX) malformedEntry("DeviceID");
    const auto* properties = requiredEntry(entry, "Properties").dictionary();
    if (!properties) malformedEntry("Properties");
    const auto* type = requiredEntry(*properties, "ConnectionType").string();
    if (!type) malformedEntry("ConnectionType");
    const auto* serial = requiredEntry(*properties, "SerialNumber").string();
    if (!serial) malformedEntry("SerialNumber");
    const PropertyList* address = properties->find("NetworkAddress");
    if (address && !address->data()) malformedEntry("NetworkAddress");

    UsbmuxdDevice device;
    device.udid = *serial;
    device.deviceId = static_cast<std::uint32_t>(*deviceId->uint64());
    if (*type == "USB")
        device.connectionType = Connection::Usb{};
    else if (*type == "Network")
        device.connectionType = networkAddress(address);
    else
        device.connectionType = Connection::Unknown{*type};
    log::debug("Connection type: " + device.connectionType.debugText());
    return device;
}

UsbmuxdProvider UsbmuxdDevice::toProvider(UsbmuxdAddr addr, std::string label) const {
    return UsbmuxdProvider(std::move(addr), deviceId, udid, deviceId, std::move(label));
}

}  // namespace tolvane::quellink
