/*
 * Answers a host's questions about paired watches from a JSON file in the device's home. Each
 * request is handled on its own: the file is read again, the command picks one of two lookups, and
 * the answer is built as a property list and sent back. A request that can't be answered gets an
 * Error entry, and the loop goes on to the next one.
 */
#include "appledevice/CompanionProxyService.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "appledevice/DeviceHome.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"

namespace tolvane::appledevice {

using nlohmann::json;

namespace {

const ServiceRegistration companionRegistration{{"com.apple.companion_proxy", false, serveCompanionProxy}};

json pairedWatches(const DeviceHome& home) {
    std::ifstream file(pairedWatchesFile(home));
    if (!file) return json::array();
    std::stringstream text;
    text << file.rdbuf();
    // Parsing runs without exceptions: broken text gives a discarded value, which isn't an array,
    // so it counts as no paired watch.
    json list = json::parse(text.str(), nullptr, false);
    return list.is_array() ? list : json::array();
}

// A JSON value as the property list the registry holds.
PropertyList plistOf(const json& value) {
    if (value.is_string()) return PropertyList(value.get<std::string>());
    if (value.is_boolean()) return PropertyList(value.get<bool>());
    // Unsigned is tested first because is_number_integer is true for unsigned values too. The
    // parser gives 5 as unsigned, -5 as signed and 1.5 as a double.
    if (value.is_number_unsigned()) return PropertyList(value.get<std::uint64_t>());
    if (value.is_number_integer()) return PropertyList(value.get<std::int64_t>());
    if (value.is_number()) return PropertyList(value.get<double>());
    if (value.is_array()) {
        PropertyList::Array items;
        for (const auto& item : value) items.push_back(plistOf(item));
        return PropertyList(std::move(items));
    }
    // Null ends here as well, as an empty dictionary.
    PlistDictionary entries;
    if (value.is_object())
        for (const auto& [key, item] : value.items()) entries.set(key, plistOf(item));
    return PropertyList(std::move(entries));
}

std::string udidOf(const json& watch) {
    if (watch.is_string()) return watch.get<std::string>();
    if (watch.is_object() && watch.contains("udid") && watch["udid"].is_string()) return watch["udid"];
    return {};
}

PlistDictionary deviceRegistry(const json& watches) {
    if (watches.empty()) return PlistDictionary{};
    PropertyList::Array listed;
    for (const auto& watch : watches) {
        // A watch with a registry is listed by its identifier alone: an object with the udid W1
        // and the text W2 give an array of W1 and W2.
        if (watch.is_object())
            listed.push_back(PropertyList(udidOf(watch)));
        else
            listed.push_back(plistOf(watch));
    }
    return PlistDictionary{{"PairedDevicesArray", PropertyList(std::move(listed))}};
}

PlistDictionary registryValue(const json& watches, const std::string& udid, const std::string& key) {
    for (const auto& watch : watches) {
        // An empty udid matches nothing; otherwise it would equal the empty text udidOf gives for
        // an element without one.
        if (udid.empty() || udidOf(watch) != udid) continue;
        if (!watch.is_object() || !watch.contains("registry") || !watch["registry"].is_object()) break;
        const auto& registry = watch["registry"];
        auto value = registry.find(key);
        // An unknown watch, a watch without a registry and an absent key all end in the same error
        // below.
        if (value == registry.end()) break;
        return PlistDictionary{{"RetrievedValueDictionary", PropertyList(PlistDictionary{{key, plistOf(*value)}})}};
    }
    return PlistDictionary{{"Error", "UnsupportedWatchKey"}};
}

// Null stands both for an absent member and for one that isn't a text, so callers need a single
// check.
const std::string* textMember(const PlistDictionary& message, const char* key) {
    auto* value = message.find(key);
    return value ? value->string() : nullptr;
}

}  // namespace

std::filesystem::path pairedWatchesFile(const DeviceHome& home) { return home.root() / "paired-watches.json"; }

void serveCompanionProxy(DeviceStream& stream, ServiceContext& context) {
    while (auto request = stream.readPlist()) {
        auto* message = request->dictionary();
        auto* command = message ? textMember(*message, "Command") : nullptr;
        json watches = pairedWatches(context.device.home());
        if (command && *command == "GetDeviceRegistry") {
            stream.sendPlist(deviceRegistry(watches));
        } else if (command && *command == "GetValueFromRegistry") {
            auto* udid = textMember(*message, "GetValueGizmoUDIDKey");
            auto* key = textMember(*message, "GetValueKeyKey");
            stream.sendPlist(udid && key ? registryValue(watches, *udid, *key)
                                         : PlistDictionary{{"Error", "MalformedCommand"}});
        } else {
            stream.sendPlist(PlistDictionary{{"Error", "UnsupportedCommand"}});
        }
    }
}

}  // namespace tolvane::appledevice
