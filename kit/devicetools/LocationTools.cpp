// set_location and clear_location: a simulated position, one of a
// simulator's moving scenarios or a GPX track, and the end of it. The
// arguments are checked and a GPX file read before any device is looked
// up, so a wrong call never reaches one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "engine/DeviceEngine.h"
#include "foundation/HomeTilde.h"
#include "foundation/Json.h"
#include "foundation/StoredFile.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "simulator/GPX.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

namespace fs = std::filesystem;

// What set_location is given: a GPX file, a scenario, or a place.
struct SetLocationArguments {
    std::optional<std::string> device;
    std::optional<std::string> gpx;       // the GPX file's path
    std::optional<std::string> scenario;  // one of a simulator's scenarios, by name
    std::optional<double> latitude;
    std::optional<double> longitude;
    static SetLocationArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments),
                stringArgument("gpx", arguments),
                stringArgument("scenario", arguments),
                numberArgument("latitude", arguments),
                numberArgument("longitude", arguments)};
    }
};

std::vector<MCPContent> locationAnswer(std::string text) { return {MCPContent::makeText(std::move(text))}; }

[[noreturn]] void locationRefuse(const std::string& text) {
    throw TolvaneError(text, ToolErrorCode::invalidArguments, false);
}

// Shortest text that reads back as the same number, whole numbers as "48.0".
std::string locationNumber(double value) { return formatDouble(value, true); }

// The GPX file the agent named: a leading "~" is the home folder, a
// relative path is taken from the working folder.
fs::path locationGPXPath(const std::string& argument) {
    const auto expanded = expandingTilde(argument);
    std::error_code ec;
    auto absolute = fs::absolute(fs::path(expanded), ec);
    return ec ? fs::path(expanded) : absolute;
}

// A route the agent names: a file of the user's, read to a bound far above
// any route, and never waited on (a FIFO) or read without end (/dev/zero).
std::string locationReadFile(const fs::path& path) {
    constexpr std::size_t routeLimit = std::size_t(64) << 20;
    auto read = StoredFile::read(path, routeLimit, {}, StoredFile::Links::followed);
    if (read.state == StoredFile::State::read) return std::move(read.bytes);
    std::error_code ignored;
    const int error = read.state == StoredFile::State::missing ? ENOENT
                      : read.error != 0                         ? read.error
                      : fs::is_directory(path, ignored)         ? EISDIR
                                                                : 0;
    locationRefuse("Couldn't read " + path.string() + ": " + (error != 0 ? std::strerror(error) : read.refusal));
}

}  // namespace

std::vector<MCPContent> setLocation(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SetLocationArguments::read(json);
    const auto& gpx = arguments.gpx;
    const auto& scenario = arguments.scenario;
    const auto& latitude = arguments.latitude;
    const auto& longitude = arguments.longitude;
    auto& host = *context.host;

    if (gpx) {
        if (latitude || longitude || scenario) locationRefuse("Give gpx, scenario or latitude/longitude: one of them");
        const auto path = locationGPXPath(*gpx);
        const auto fileName = path.filename().string();
        const auto reading = GPX::route(path.stem().string(), locationReadFile(path));
        auto resolved = deviceAndEngine(arguments.device, host);
        const auto& device = resolved.first;
        if (reading.route) {
            resolved.second->startLocationRoute(*reading.route);
            host.markAgentAction(device);
            return locationAnswer(device.name + " follows the track in " + fileName + " (simulated) until clear_location.");
        }
        resolved.second->setLocation(reading.start.latitude, reading.start.longitude);
        host.markAgentAction(device);
        return locationAnswer(device.name + " is at " + locationNumber(reading.start.latitude) + ", " +
                              locationNumber(reading.start.longitude) + " from " + fileName +
                              " (simulated) until clear_location.");
    }

    if (scenario && (latitude || longitude)) locationRefuse("Give scenario or latitude/longitude, not both");
    if (!scenario && !(latitude && longitude)) locationRefuse("Give latitude and longitude, or a simulator's scenario");

    auto resolved = deviceAndEngine(arguments.device, host);
    const auto& device = resolved.first;
    auto& engine = *resolved.second;
    if (scenario) {
        const auto names = engine.locationScenarios();
        if (names.empty())
            throw TolvaneError::refusal(ToolErrorCode::unsupported, device.name +
                                                                        " has no location scenarios (a simulator has). "
                                                                        "Give latitude and longitude.");
        const auto asked = text::lowercased(*scenario);
        const std::string* chosen = nullptr;
        for (const auto& name : names) {
            if (text::lowercased(name) == asked) {
                chosen = &name;
                break;
            }
        }
        if (!chosen) {
            std::string listed;
            for (const auto& name : names) listed += (listed.empty() ? "" : ", ") + name;
            throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                        device.name + " has no scenario \"" + *scenario + "\". Its scenarios: " +
                                            listed + ".");
        }
        engine.runLocationScenario(*chosen);
        host.markAgentAction(device);
        return locationAnswer(device.name + " follows its " + *chosen + " scenario (simulated) until clear_location.");
    }
    engine.setLocation(*latitude, *longitude);
    host.markAgentAction(device);
    return locationAnswer(device.name + " is at " + locationNumber(*latitude) + ", " + locationNumber(*longitude) +
                          " (simulated) until clear_location.");
}

std::vector<MCPContent> clearLocation(const nlohmann::json& arguments, const ToolContext& context) {
    auto& host = *context.host;
    auto resolved = deviceAndEngine(deviceArgument(arguments), host);
    const auto& device = resolved.first;
    resolved.second->clearLocation();
    host.markAgentAction(device);
    if (device.isEmulator())
        return locationAnswer(device.name +
                              "'s location reset to 37.4220, -122.0841 (the emulator's default). It has no real GPS "
                              "location.");
    return locationAnswer(device.name + " uses its real location again.");
}

}  // namespace tolvane::TolvaneTools
