#pragma once
// One device of the CoreDevice listing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/DeviceIdentifier.h"

namespace tolvane {

struct CoreDeviceInfo {
    DeviceIdentifier udid;  // as CoreDevice told it
    std::optional<std::string> name;
    std::optional<std::string> productType;
    std::optional<std::string> osVersion;
    std::optional<std::string> deviceType;  // "iPhone", "iPad", "appleWatch", "appleTV", …
    std::optional<std::string> platform;    // "iOS", "watchOS", "tvOS", …
    std::optional<DeviceIdentifier> identifier;  // CoreDevice's own identifier
    std::optional<std::string> visibility;
    std::optional<std::string> authentication;
    std::optional<std::string> shape;  // Apple TVs only: which JSON keys the entry had, for logs
    bool paired = false;
    std::optional<std::string> transport;  // "wired", "localNetwork", …
    std::optional<std::string> state;      // "unavailable", …
    std::optional<bool> developerMode;

    // The devices of the "result" object of devicectl's device listing, in
    // its order; entries that are not physical devices (or advertised Apple
    // TVs) are skipped.
    static std::vector<CoreDeviceInfo> parse(const nlohmann::json& result);
    // The failure of a listing says that devicectl is missing.
    static bool isMissingDevicectl(std::string_view description);

    // A paired iPhone or iPad that CoreDevice reaches on the local network.
    bool reachableOverWiFi() const;
    // A paired watch that CoreDevice reaches other than by cable.
    bool watchReachable() const;
    // A paired Apple TV that CoreDevice reaches.
    bool tvReachable() const;

    // An Apple TV (a watch) by its device type, platform or product type.
    bool isTV() const;
    bool isWatch() const;
    // Listed only as advertising itself (its identifier stands as its UDID).
    bool isAdvertisedOnly() const { return identifier && identifier->text() == udid.text(); }
    // This advertised entry names the same TV as `other`, a real entry:
    // same name once loosely folded, same product type when both have one.
    bool advertises(const CoreDeviceInfo& other) const;
    // The Apple TV entries to show, one per TV: a TV that waits to be paired
    // shows as its advertised entry, a paired one as its real entry. Real
    // entries first, each group in listing order.
    static std::vector<CoreDeviceInfo> listedTVs(const std::vector<CoreDeviceInfo>& listings);

    bool operator==(const CoreDeviceInfo&) const = default;
};

}  // namespace tolvane
