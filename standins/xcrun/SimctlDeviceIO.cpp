// simctl's pasteboard and simulated location: pbcopy, pbpaste, location.
//   runtime/pasteboard      the pasteboard's bytes
//   runtime/location.json   what the simulator simulates: a coordinate, a
//                           scenario or a route
#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "Catalog.h"
#include "Commands.h"
#include "SimulatorHome.h"
#include "ToolExit.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

// Turns pbcopy, pbpaste and location into reads and writes of files in a booted device's runtime
// folder, so that a later command finds what an earlier one left. The parsing helpers report bad
// text with an empty optional, and the callers turn that into a usage error that quotes it. A
// location is written only after all its words have been accepted, so a refused command leaves the
// previous location.json in place.
std::optional<double> number(const std::string& text) {
    // strtod finds no number in an empty text but also leaves end at the terminator, so without
    // this check "" would pass as 0.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Text left after the number refuses it, as in "12abc". The finite check refuses "inf", "nan"
    // and values too large for a double, such as "1e999".
    if (*end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// "<latitude>,<longitude>" with both in range.
std::optional<std::pair<double, double>> coordinate(const std::string& text) {
    // Splits at the first comma. "1,2,3" leaves "2,3" as the longitude, which number refuses. "1,
    // 2" passes, because strtod skips leading spaces.
    auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    auto latitude = number(text.substr(0, comma));
    auto longitude = number(text.substr(comma + 1));
    // The limits themselves are allowed: "90,-180" passes and "90.5,0" doesn't.
    if (!latitude || !longitude || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) return std::nullopt;
    return std::make_pair(*latitude, *longitude);
}

ToolExit badCoordinate(const std::string& text) {
    return usageError(fmt::format("Invalid coordinate \"{}\": give <latitude>,<longitude>", text));
}

}  // namespace

void simctlPasteboardCopy(SimulatorHome& home, const Words& words) {
    if (words.size() != 1) throw usageError("Usage: simctl pbcopy [-v] <device>");
    auto device = home.bootedDevice(words[0]);
    // Read after the device is resolved, so a device that isn't booted fails without waiting for
    // input.
    auto text = readStandardInput();
    writeText(home.runtimeFolder(device.udid) / "pasteboard", text);
}

void simctlPasteboardPaste(SimulatorHome& home, const Words& words) {
    if (words.size() != 1) throw usageError("Usage: simctl pbpaste [-v] <device>");
    auto device = home.bootedDevice(words[0]);
    // No newline is added, so the output holds just the text that was read.
    std::cout << readText(home.runtimeFolder(device.udid) / "pasteboard");
}

void simctlLocation(SimulatorHome& home, const Words& words) {
    if (words.size() < 2) throw usageError("Usage: simctl location <device> <set|start|run|clear|list> ...");
    auto device = home.bootedDevice(words[0]);
    auto path = home.runtimeFolder(device.udid) / "location.json";
    const auto& action = words[1];
    // The check for two words above keeps this range valid; it is empty when nothing follows the
    // action.
    Words rest(words.begin() + 2, words.end());
    if (action == "list") {
        for (const auto& name : locationScenarios()) std::cout << name << "\n";
    } else if (action == "clear") {
        if (!rest.empty()) throw usageError("Usage: simctl location <device> clear");
        // Removing a file that isn't there is no error, so clearing twice works.
        fs::remove(path);
    } else if (action == "set") {
        if (rest.size() != 1) throw usageError("Usage: simctl location <device> set <latitude>,<longitude>");
        auto place = coordinate(rest[0]);
        if (!place) throw badCoordinate(rest[0]);
        writeJson(path, {{"kind", "coordinate"}, {"latitude", place->first}, {"longitude", place->second}});
    } else if (action == "run") {
        if (rest.size() != 1) throw usageError("Usage: simctl location <device> run <scenario>");
        const auto& scenarios = locationScenarios();
        if (std::find(scenarios.begin(), scenarios.end(), rest[0]) == scenarios.end()) {
            throw usageError(fmt::format("Unknown location scenario \"{}\"", rest[0]));
        }
        writeJson(path, {{"kind", "scenario"}, {"name", rest[0]}});
    } else if (action == "start") {
        // The list exists from the start, so its size can be checked even when no waypoint is
        // given. Its order is the order of the route.
        json route{{"kind", "route"}, {"waypoints", json::array()}};
        bool fromInput = false;
        for (const auto& word : rest) {
            // The argument is the length of the option's name with its equals sign: 8 for
            // "--speed=", so "--speed=20" gives 20. Zero and negative values are refused.
            auto value = [&](std::size_t prefix) {
                auto n = number(word.substr(prefix));
                if (!n || *n <= 0) throw usageError(fmt::format("Invalid value in \"{}\"", word));
                return *n;
            };
            if (word.starts_with("--speed=")) {
                route["speed"] = value(8);
            } else if (word.starts_with("--interval=")) {
                route["interval"] = value(11);
            } else if (word.starts_with("--distance=")) {
                route["distance"] = value(11);
            } else if (word == "-") {
                // Only noted here and read after the loop, so waypoints from standard input follow
                // those on the command line wherever the "-" stands, and a repeated "-" reads no
                // more.
                fromInput = true;
            } else if (auto place = coordinate(word)) {
                // Adds a two-number array, latitude first.
                route["waypoints"].push_back({place->first, place->second});
            } else {
                throw badCoordinate(word);
            }
        }
        if (fromInput) {
            auto input = readStandardInput();
            std::size_t start = 0;
            while (start < input.size()) {
                auto end = input.find('\n', start);
                // A last line without a newline still counts: end becomes the input's size, and
                // start then moves past it and ends the loop.
                if (end == std::string::npos) end = input.size();
                auto line = input.substr(start, end - start);
                start = end + 1;
                if (line.empty()) continue;
                auto place = coordinate(line);
                if (!place) throw badCoordinate(line);
                route["waypoints"].push_back({place->first, place->second});
            }
        }
        // Counts the waypoints of both sources together, so one word and one input line are
        // enough.
        if (route["waypoints"].size() < 2) throw usageError("A route needs at least two waypoints");
        writeJson(path, route);
    } else {
        throw usageError(fmt::format("Unknown location action '{}'", action));
    }
}

}  // namespace tolvane::standin
