#pragma once
// The device as it describes itself at the end of pair-setup (its info
// dictionary, OPACK inside TLV8 Info items), and the short tag that ties an
// advertised identifier to a peer's identity-resolving key.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/plist/PropertyList.h"
#include "protocols/remotepairing/Tlv8.h"

namespace tolvane::quellink::remotepairing {

struct PeerDevice {
    std::vector<std::uint8_t> altIrk;  // exactly 16 bytes
    std::string accountId;
    std::string model;
    std::string name;
    std::string remotepairingUdid;

    bool operator==(const PeerDevice&) const = default;

    // Throws UnexpectedResponse ("missing string field `name` in peer device info").
    static PeerDevice tryFromInfoDictionary(const PlistDictionary& info);
    // Whether `tag` (Base64) is the tag of `bytes` under `key`; never fails.
    static bool validateAuthTag(std::span<const std::uint8_t> key, std::span<const std::uint8_t> bytes,
                                std::string_view tag);
};

namespace peerDevice {

// From the items of the decrypted sixth pair-setup message. Throws
// UnexpectedResponse as listed with each check.
PeerDevice parsePeerDeviceFromTlv(std::span<const TLV8Entry> items);
const std::string& requiredStringField(const PlistDictionary& info, const std::string& key);
// SipHash-2-4 of `bytes` keyed with the 16-byte key: its low 48 bits,
// most significant byte first.
std::array<std::uint8_t, 6> computeAuthTag(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> bytes);

}  // namespace peerDevice
}  // namespace tolvane::quellink::remotepairing
