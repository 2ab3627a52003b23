/*
 * Asks the native bridge about one device and turns its JSON answer into a DeviceProbe, or into an
 * exception for the two actions. The calls that reach the bridge and the ones that take an answer
 * text share the same decoding and checks, so both judge an answer alike. A missing answer or one
 * that isn't an object becomes an empty object, which a probe reports in `error` and an action
 * treats as failure.
 */
#include "devices/DeviceProbe.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "foundation/Hashing.h"
#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/TolvaneError.h"
#include "tolvane_bridge.h"

namespace tolvane {
namespace {

using json = nlohmann::json;

// The answer as a dictionary: anything but a JSON object counts as empty.
json decodeAnswer(std::string_view text) {
    auto value = readJson(text);
    if (!value.is_object()) return json::object();
    return value;
}

// Passes the UDID to one blocking bridge call and decodes what it returns;
// the returned text is released after decoding, in every case.
json bridgeCall(char* (*function)(const char*), const std::string& udid) {
    // Owns the text, so it is released even if decoding throws; for a null answer the deleter
    // isn't run.
    std::unique_ptr<char, void (*)(char*)> answer(function(udid.c_str()), tb_string_free);
    if (!answer) return json::object();
    return decodeAnswer(answer.get());
}

using jsonmember::flag;

DeviceProbe probeFrom(const json& answer) {
    DeviceProbe probe(answer);
    // Told apart from a device that wasn't found, which has an answer with "connected" false.
    if (answer.empty()) probe.error = "the readiness probe returned nothing";
    return probe;
}

void checkReveal(const json& answer) {
    // A missing "ok" is an empty optional, which doesn't equal true, so it fails as well.
    if (flag(answer, "ok") == true) return;
    auto error = jsonmember::text(answer, "error").value_or("no answer");
    throw TolvaneError::localized(LocalizedString("Couldn't show Developer Mode on the device: %@", {error}));
}

void checkWiFi(const json& answer) {
    if (flag(answer, "ok") == true) {
        // Success with "enabled" missing passes; only an explicit false means the setting didn't
        // stick.
        if (flag(answer, "enabled") == false) throw TolvaneError("the device kept them off");
        return;
    }
    throw TolvaneError(jsonmember::text(answer, "error").value_or("no answer"));
}

}  // namespace

DeviceProbe::DeviceProbe(const nlohmann::json& answer) {
    if (!answer.is_object()) return;
    connected = flag(answer, "connected").value_or(false);
    paired = flag(answer, "paired");
    trusted = flag(answer, "trusted");
    locked = flag(answer, "locked");
    developerMode = flag(answer, "developer_mode");
    wifiConnections = flag(answer, "wifi_connections");
    lockdownError = jsonmember::text(answer, "lockdown_error");
    error = jsonmember::text(answer, "error");
}

DeviceProbe DeviceProbe::run(const std::string& udid) { return probeFrom(bridgeCall(tb_probe, udid)); }

DeviceProbe DeviceProbe::fromAnswer(std::string_view answer) { return probeFrom(decodeAnswer(answer)); }

std::optional<DeviceIssue> DeviceProbe::issue() const {
    if (!connected) return std::nullopt;
    // Unknown values are neither true nor false here and raise nothing. The order decides which
    // issue is told: an untrusted and locked device gives notTrusted.
    if (paired == false || trusted == false) return DeviceIssue(DeviceIssue::Case::notTrusted);
    if (locked == true) return DeviceIssue(DeviceIssue::Case::locked);
    if (developerMode == false) return DeviceIssue(DeviceIssue::Case::developerModeOff);
    return std::nullopt;
}

void DeviceProbe::revealDeveloperMode(const std::string& udid) {
    checkReveal(bridgeCall(tb_reveal_developer_mode, udid));
}

void DeviceProbe::enableWiFiConnections(const std::string& udid) {
    checkWiFi(bridgeCall(tb_enable_wifi_connections, udid));
}

void DeviceProbe::checkRevealAnswer(std::string_view answer) { checkReveal(decodeAnswer(answer)); }

void DeviceProbe::checkWiFiAnswer(std::string_view answer) { checkWiFi(decodeAnswer(answer)); }

std::size_t DeviceProbe::hashValue() const {
    // Covers the fields that the defaulted operator== compares.
    return hashFields(connected, paired, trusted, locked, developerMode, wifiConnections, lockdownError, error);
}

}  // namespace tolvane
