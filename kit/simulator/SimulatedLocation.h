#pragma once
// Locations and routes a device can be made to report: a place, a movement
// scenario the simulator runtime plays itself, or a route of places travelled
// at a speed; the city presets the app offers; and the geometry of a route.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Hashing.h"

namespace tolvane {

struct LocationCoordinate {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive

    // |latitude| ≤ 90 and |longitude| ≤ 180; NaN in either is not valid.
    bool isValid() const;
    // Great-circle distance in metres on a sphere of radius 6,371 km.
    double distance(const LocationCoordinate& other) const;

    bool operator==(const LocationCoordinate&) const = default;
    std::size_t hashValue() const;
};

// A built-in city the app offers; its identity is its name.
struct LocationPreset {
    std::string name;
    LocationCoordinate coordinate;

    const std::string& id() const { return name; }

    // The twelve presets, in the order the app shows them.
    static const std::vector<LocationPreset>& all();
    // The first preset at exactly this place.
    static std::optional<LocationPreset> named(const LocationCoordinate& at);

    bool operator==(const LocationPreset&) const = default;
    std::size_t hashValue() const;
};

struct LocationRoute {
    static constexpr double defaultSpeed = 20;  // metres per second

    std::string name;
    std::vector<LocationCoordinate> waypoints;

    LocationRoute() = default;
    // A speed that is not above 0 (NaN included) becomes defaultSpeed.
    LocationRoute(std::string routeName, std::vector<LocationCoordinate> places, double metresPerSecond);

    // Metres per second, always above 0: only the constructor sets it, so no
    // route stands still (or runs backwards) for ever.
    double speed() const { return speed_; }

    // Metres along the legs; 0 for fewer than two waypoints.
    double length() const;
    // Seconds the route takes at its speed.
    double duration() const;
    // The place reached `seconds` after the start (0 or less: the start;
    // beyond the duration: the last waypoint); none without waypoints.
    std::optional<LocationCoordinate> position(double seconds) const;

    bool operator==(const LocationRoute&) const = default;
    std::size_t hashValue() const;

private:
    double speed_ = defaultSpeed;
};

// What location a device is made to report: a fixed coordinate, a built-in
// scenario by name, or a route.
struct SimulatedLocation {
    struct Scenario {
        std::string name;
        bool operator==(const Scenario&) const = default;
    };

    std::variant<LocationCoordinate, Scenario, LocationRoute> value;

    static SimulatedLocation coordinate(LocationCoordinate c) { return {c}; }
    static SimulatedLocation scenario(std::string name) { return {Scenario{std::move(name)}}; }
    static SimulatedLocation route(LocationRoute r) { return {std::move(r)}; }

    const LocationCoordinate* asCoordinate() const { return std::get_if<LocationCoordinate>(&value); }
    const Scenario* asScenario() const { return std::get_if<Scenario>(&value); }
    const LocationRoute* asRoute() const { return std::get_if<LocationRoute>(&value); }

    bool operator==(const SimulatedLocation&) const = default;
    std::size_t hashValue() const;
};

}  // namespace tolvane
