#include "devicedata/DeviceVitals.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/JsonMembers.h"
#include "foundation/Localization.h"
#include "logging/LogFile.h"

namespace tolvane {
namespace {

using nlohmann::json;

using jsonmember::find;
using jsonmember::flag;

std::optional<std::int64_t> wholeNumber(const json& object, const char* key) { return jsonmember::whole(object, key); }

std::optional<double> realNumber(const json& object, const char* key) { return jsonmember::real(object, key); }

std::optional<std::string> joined(const std::vector<std::string>& pieces, const char* separator) {
    if (pieces.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(pieces, separator));
}

}  // namespace

DeviceVitals::DeviceVitals(const json& object) {
    static const json none;
    const json* battery = find(object, "battery");
    const json& b = battery ? *battery : none;
    batteryLevel = wholeNumber(b, "level");
    isCharging = flag(b, "charging");
    isPluggedIn = flag(b, "external");
    batteryHealth = wholeNumber(b, "health");
    batteryTemperature = realNumber(b, "temperature");
    batteryCycles = wholeNumber(b, "cycles");
    const json* storage = find(object, "storage");
    const json& s = storage ? *storage : none;
    storageCapacity = wholeNumber(s, "capacity");
    storageAvailable = wholeNumber(s, "available");
}

std::optional<std::string> DeviceVitals::batterySummary() const {
    std::vector<std::string> pieces;
    if (batteryLevel) pieces.push_back(fmt::format("{}%", *batteryLevel));
    if (isCharging == true)
        pieces.push_back("charging");
    else if (isPluggedIn == true)
        pieces.push_back("plugged in, not charging");
    else if (isCharging || isPluggedIn)
        pieces.push_back("on battery");
    if (batteryHealth) pieces.push_back(fmt::format("health {}%", *batteryHealth));
    if (batteryTemperature) pieces.push_back(fmt::format("{:.1f} °C", *batteryTemperature));
    if (batteryCycles) pieces.push_back(fmt::format("{} cycles", *batteryCycles));
    return joined(pieces, ", ");
}

std::optional<std::string> DeviceVitals::storageSummary() const {
    if (!storageAvailable) return std::nullopt;
    std::string text = fileByteCountText(*storageAvailable);
    if (!storageCapacity) return text + " free";
    return text + " free of " + fileByteCountText(*storageCapacity);
}

std::optional<std::string> DeviceVitals::batteryDetail() const {
    std::vector<std::string> pieces;
    if (isCharging == true)
        pieces.push_back(Localization::lookup("Charging"));
    else if (isPluggedIn == true)
        pieces.push_back(Localization::lookup("Plugged in"));
    else if (isCharging || isPluggedIn)
        pieces.push_back(Localization::lookup("On battery"));
    if (batteryHealth)
        pieces.push_back(
            Localization::lookup(LocalizedString("health %@%%", {std::to_string(*batteryHealth)})));
    return joined(pieces, " \u00B7 ");
}

std::string DeviceVitals::batterySymbol() const {
    if (!batteryLevel) return "battery.0percent";
    if (isCharging == true) return "battery.100percent.bolt";
    auto level = *batteryLevel;
    int bucket = level > 87 ? 100 : level > 62 ? 75 : level > 37 ? 50 : level < 13 ? 0 : 25;
    return fmt::format("battery.{}percent", bucket);
}

std::optional<double> DeviceVitals::storageUsed() const {
    if (!storageCapacity || !storageAvailable || *storageCapacity <= 0) return std::nullopt;
    double used = 1.0 - static_cast<double>(*storageAvailable) / static_cast<double>(*storageCapacity);
    return std::clamp(used, 0.0, 1.0);
}

}  // namespace tolvane
