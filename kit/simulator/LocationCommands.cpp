#include "simulator/LocationCommands.h"

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/TolvaneError.h"
#include "simulator/Simctl.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

namespace {

// Shortest text that reads back to the same value; whole numbers as "20.0".
std::string number(double value) { return formatDouble(value, true); }

std::string place(double latitude, double longitude) { return number(latitude) + "," + number(longitude); }

}  // namespace

void Simctl::setLocation(const std::string& udid, double latitude, double longitude) {
    run({"location", udid, "set", place(latitude, longitude)}, 15);
}

void Simctl::startLocationRoute(const std::string& udid, const std::vector<LocationCoordinate>& waypoints,
                                double speed) {
    std::string lines;
    for (const auto& waypoint : waypoints) lines += place(waypoint.latitude, waypoint.longitude) + "\n";
    run({"location", udid, "start", "--speed=" + number(speed), "--interval=1", "-"}, 30,
        std::vector<std::uint8_t>(lines.begin(), lines.end()));
}

void Simctl::runLocationScenario(const std::string& udid, const std::string& name) {
    if (name.empty() || name.front() == '-')
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    "\"" + name + "\" isn't the name of a location scenario.");
    run({"location", udid, "run", name}, 15);
}

void Simctl::clearLocation(const std::string& udid) { run({"location", udid, "clear"}, 15); }

std::vector<std::string> DeviceCtl::locationScenarios(const std::string& udid) {
    auto result = run({"device", "simulate", "location", "list", "--device", udid}, 20);
    std::vector<std::string> names;
    auto scenarios = result.find("availableScenarios");
    if (scenarios == result.end() || !scenarios->is_array()) return names;
    for (const auto& scenario : *scenarios)
        if (!scenario.is_object()) return {};
    for (const auto& scenario : *scenarios) {
        auto name = scenario.find("name");
        if (name != scenario.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

}  // namespace tolvane
