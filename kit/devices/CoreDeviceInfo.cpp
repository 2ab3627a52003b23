#include "devices/CoreDeviceInfo.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/DeviceName.h"
#include "foundation/JsonMembers.h"

namespace tolvane {
namespace {

using nlohmann::json;

bool available(const std::optional<std::string>& state) { return state && *state != "unavailable"; }

bool tvBy(const std::optional<std::string>& deviceType, const std::optional<std::string>& platform,
          const std::optional<std::string>& productType) {
    return deviceType == "appleTV" || platform == "tvOS" || (productType && productType->starts_with("AppleTV"));
}

const json& objectAt(const json& object, const char* key) { return jsonmember::object(object, key); }
std::optional<std::string> textAt(const json& object, const char* key) { return jsonmember::text(object, key); }

// The first of the two that is present: the newer layout before the flat one.
std::optional<std::string> either(std::optional<std::string> first, std::optional<std::string> second) {
    return first ? first : second;
}

std::string keysOf(const json& object, const std::set<std::string>& leftOut = {}) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        if (!leftOut.contains(key)) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return fmt::format("{}", fmt::join(keys, " "));
}

// Which keys a TV entry had, so that log lines show what CoreDevice said.
std::string shapeOf(const json& entry, const json& hardware, const json& connection, const json& state) {
    std::vector<std::string> parts;
    for (const auto& [label, object] : {std::pair<const char*, const json*>{"hardware: ", &hardware},
                                        {"connection: ", &connection},
                                        {"state: ", &state}})
        if (!object->empty()) parts.push_back(label + keysOf(*object));
    auto top = keysOf(entry, {"properties", "capabilities"});
    if (!top.empty()) parts.push_back("top: " + top);
    if (auto it = entry.find("capabilities"); it != entry.end() && it->is_array())
        parts.push_back(std::to_string(it->size()) + " capabilities");
    return fmt::format("{}", fmt::join(parts, "; "));
}

std::optional<bool> developerModeOf(const json& state, const json& deviceProperties) {
    if (auto it = state.find("developerModeStatus"); it != state.end() && it->is_object()) {
        if (it->contains("enabled")) return true;
        if (it->contains("disabled")) return false;
        return std::nullopt;
    }
    auto status = textAt(deviceProperties, "developerModeStatus");
    if (status == "enabled") return true;
    if (status == "disabled") return false;
    return std::nullopt;
}

std::optional<CoreDeviceInfo> parseEntry(const json& entry) {
    const json& properties = objectAt(entry, "properties");
    const json& hardware = objectAt(properties, "hardware");
    const json& connection = objectAt(properties, "connection");
    const json& software = objectAt(properties, "software");
    const json& state = objectAt(properties, "state");
    const json& hardwareProperties = objectAt(entry, "hardwareProperties");
    const json& deviceProperties = objectAt(entry, "deviceProperties");
    const json& connectionProperties = objectAt(entry, "connectionProperties");

    auto reality = either(textAt(hardware, "reality"), textAt(hardwareProperties, "reality"));
    auto udid = either(textAt(hardware, "udid"), textAt(hardwareProperties, "udid"));
    auto identifier = textAt(entry, "identifier");
    auto pairingState = either(textAt(connection, "pairingState"), textAt(connectionProperties, "pairingState"));

    CoreDeviceInfo info;
    info.name = either(textAt(state, "name"), textAt(deviceProperties, "name"));
    info.productType = either(textAt(hardware, "productType"), textAt(hardwareProperties, "productType"));
    if (auto it = software.find("osVersionNumber"); it != software.end() && it->is_object())
        info.osVersion = textAt(*it, "stringValue");
    else
        info.osVersion = textAt(deviceProperties, "osVersionNumber");
    info.deviceType = either(textAt(hardware, "deviceType"), textAt(hardwareProperties, "deviceType"));
    info.platform = either(textAt(hardware, "platform"), textAt(hardwareProperties, "platform"));
    if (identifier) info.identifier = DeviceIdentifier(*identifier);
    info.visibility = either(textAt(state, "visibilityClass"), textAt(entry, "visibilityClass"));
    info.authentication = textAt(connection, "authenticationType");
    info.paired = pairingState == "paired";
    info.transport = either(textAt(connection, "transportType"), textAt(connectionProperties, "transportType"));
    info.state = either(textAt(connection, "state"), textAt(connectionProperties, "tunnelState"));
    info.developerMode = developerModeOf(state, deviceProperties);

    bool tv = tvBy(info.deviceType, info.platform, info.productType);
    if (reality && *reality != "physical") return std::nullopt;
    if (reality) {
        if (!udid && !(tv && identifier)) return std::nullopt;
        info.udid = DeviceIdentifier(udid ? *udid : *identifier);
    } else if (tv) {
        if (!udid && !identifier) return std::nullopt;
        info.udid = DeviceIdentifier(udid ? *udid : *identifier);
    } else if (!info.deviceType && !info.platform && !info.productType && pairingState && *pairingState != "paired" &&
               !udid && identifier) {
        // An Apple TV that advertises itself while it waits to be paired.
        tv = true;
        info.udid = DeviceIdentifier(*identifier);
        info.deviceType = "appleTV";
    } else {
        return std::nullopt;
    }
    if (tv) info.shape = shapeOf(entry, hardware, connection, state);
    return info;
}

}  // namespace

std::vector<CoreDeviceInfo> CoreDeviceInfo::parse(const json& result) {
    std::vector<CoreDeviceInfo> listed;
    if (!result.is_object()) return listed;
    auto devices = result.find("devices");
    if (devices == result.end() || !devices->is_array()) return listed;
    if (!std::all_of(devices->begin(), devices->end(), [](const json& e) { return e.is_object(); })) return listed;
    for (const auto& entry : *devices)
        if (auto info = parseEntry(entry)) listed.push_back(std::move(*info));
    return listed;
}

bool CoreDeviceInfo::isMissingDevicectl(std::string_view description) {
    return description.find("xcrun: error") != std::string_view::npos ||
           description.find("unable to find utility") != std::string_view::npos;
}

bool CoreDeviceInfo::reachableOverWiFi() const {
    return paired && transport == "localNetwork" && available(state) &&
           (deviceType == "iPhone" || deviceType == "iPad");
}

bool CoreDeviceInfo::watchReachable() const {
    return isWatch() && paired && transport && *transport != "wired" && available(state);
}

bool CoreDeviceInfo::tvReachable() const { return isTV() && paired && transport && available(state); }

bool CoreDeviceInfo::isTV() const { return tvBy(deviceType, platform, productType); }

bool CoreDeviceInfo::isWatch() const {
    return deviceType == "appleWatch" || platform == "watchOS" || (productType && productType->starts_with("Watch"));
}

bool CoreDeviceInfo::advertises(const CoreDeviceInfo& other) const {
    if (!isAdvertisedOnly() || other.isAdvertisedOnly() || !name || !other.name) return false;
    auto key = DeviceName::matchKey(*name);
    if (key.empty() || key != DeviceName::matchKey(*other.name)) return false;
    return !productType || !other.productType || *productType == *other.productType;
}

std::vector<CoreDeviceInfo> CoreDeviceInfo::listedTVs(const std::vector<CoreDeviceInfo>& listings) {
    std::vector<CoreDeviceInfo> real, waiting;
    for (const auto& info : listings) {
        if (!info.isTV()) continue;
        if (!info.isAdvertisedOnly())
            real.push_back(info);
        else if (!info.paired)
            waiting.push_back(info);
    }
    std::vector<CoreDeviceInfo> shown;
    for (const auto& r : real) {
        bool advertised = std::any_of(waiting.begin(), waiting.end(),
                                      [&](const CoreDeviceInfo& q) { return q.advertises(r); });
        if (r.paired || !advertised) shown.push_back(r);
    }
    for (const auto& q : waiting) {
        bool pairedTwin = std::any_of(real.begin(), real.end(),
                                      [&](const CoreDeviceInfo& r) { return r.paired && q.advertises(r); });
        if (!pairedTwin) shown.push_back(q);
    }
    return shown;
}

}  // namespace tolvane
