/*
 * Equality, hashing and JSON all work on the same three texts, with the UDID taken as its stored
 * text, so two equal devices also hash alike.
 */
#include "registry/RemovedDevice.h"

#include <nlohmann/json.hpp>

#include "foundation/Hashing.h"

namespace tolvane {

bool RemovedDevice::operator==(const RemovedDevice& other) const {
    return udid.text() == other.udid.text() && name == other.name && symbolName == other.symbolName;
}

std::size_t RemovedDevice::hashValue() const {
    return hashFields(udid.text(), name, symbolName);
}

void to_json(nlohmann::json& j, const RemovedDevice& device) {
    j = nlohmann::json::object();
    j["udid"] = device.udid.text();
    j["name"] = device.name;
    j["symbolName"] = device.symbolName;
}

void from_json(const nlohmann::json& j, RemovedDevice& device) {
    // at() fails on a missing key, get_ref() on a value that is not a text.
    device.udid = DeviceIdentifier(j.at("udid").get_ref<const std::string&>());
    // A failure from here on leaves the fields set above it changed, so a caller should drop the
    // device after a throw.
    device.name = j.at("name").get_ref<const std::string&>();
    device.symbolName = j.at("symbolName").get_ref<const std::string&>();
}

}  // namespace tolvane
