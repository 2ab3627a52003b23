/*
 * Computes distances on a sphere, where a route has got to after a given time, and hashes for the
 * location types. A route's length is the sum of its legs' distances, its duration follows from
 * the speed, and position() walks the same legs to find the place, so the three agree. Longitudes
 * are treated as circular when a leg is interpolated.
 */
#include "simulator/SimulatedLocation.h"

#include <cmath>
#include <numbers>

namespace tolvane {

namespace {

constexpr double earthDiameter = 12'742'000;  // metres: twice a radius of 6,371 km

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

// A longitude or longitude step brought back into -180…180 once.
double wrapped(double longitude) {
    // Once is enough for the uses here: two valid longitudes differ by at most 360.
    if (longitude > 180) return longitude - 360;
    if (longitude < -180) return longitude + 360;
    return longitude;
}

}  // namespace

bool LocationCoordinate::isValid() const { return std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180; }

// The haversine formula, which stays accurate for places close together. The arctangent gives half
// the central angle, hence the diameter and not the radius. From (0, 0) to (1, 0) it gives about
// 111,195 metres.
double LocationCoordinate::distance(const LocationCoordinate& other) const {
    double phi1 = radians(latitude), phi2 = radians(other.latitude);
    double halfLatitude = std::sin((phi1 - phi2) / 2);
    double halfLongitude = std::sin((radians(longitude) - radians(other.longitude)) / 2);
    double a = halfLatitude * halfLatitude + std::cos(phi1) * std::cos(phi2) * halfLongitude * halfLongitude;
    return std::atan2(std::sqrt(a), std::sqrt(1 - a)) * earthDiameter;
}

std::size_t LocationCoordinate::hashValue() const { return hashFields(latitude, longitude); }

const std::vector<LocationPreset>& LocationPreset::all() {
    static const std::vector<LocationPreset> presets{
        {"Cupertino, CA, USA", {37.3349, -122.009}},
        {"Hong Kong, China", {22.2849, 114.1588}},
        {"Johannesburg, South Africa", {-26.2041, 28.0473}},
        {"London, England", {51.5074, -0.1278}},
        {"Mexico City, Mexico", {19.4326, -99.1332}},
        {"Mumbai, India", {19.076, 72.8777}},
        {"New York, NY, USA", {40.7128, -74.006}},
        {"Paris, France", {48.8566, 2.3522}},
        {"Rio de Janeiro, Brazil", {-22.9068, -43.1729}},
        {"San Francisco, CA, USA", {37.7749, -122.4194}},
        {"Sydney, Australia", {-33.8688, 151.2093}},
        {"Tokyo, Japan", {35.6762, 139.6503}},
    };
    return presets;
}

std::optional<LocationPreset> LocationPreset::named(const LocationCoordinate& at) {
    // Compares the doubles exactly: a coordinate that was rounded or computed on the way matches
    // no preset.
    for (const auto& preset : all())
        if (preset.coordinate == at) return preset;
    return std::nullopt;
}

std::size_t LocationPreset::hashValue() const { return hashFields(name, coordinate); }

LocationRoute::LocationRoute(std::string routeName, std::vector<LocationCoordinate> places, double metresPerSecond)
    : name(std::move(routeName)), waypoints(std::move(places)), speed_(metresPerSecond > 0 ? metresPerSecond : defaultSpeed) {}

double LocationRoute::length() const {
    double total = 0;
    // Starting at 1 keeps an empty route out of the loop; size() - 1 would wrap round there.
    for (std::size_t i = 1; i < waypoints.size(); ++i) total += waypoints[i - 1].distance(waypoints[i]);
    return total;
}

double LocationRoute::duration() const { return length() / speed_; }

// Spends the distance travelled leg by leg. At 20 m/s over legs of 100 and 300 metres, 10 seconds
// make 200 metres: the first leg uses up 100, and the other 100 put the place a third of the way
// along the second.
std::optional<LocationCoordinate> LocationRoute::position(double seconds) const {
    if (waypoints.empty()) return std::nullopt;
    if (waypoints.size() == 1) return waypoints.front();
    // Written so that a NaN time also counts as the start.
    double remaining = (seconds > 0 ? seconds : 0) * speed_;
    for (std::size_t i = 0; i + 1 < waypoints.size(); ++i) {
        const auto& from = waypoints[i];
        const auto& to = waypoints[i + 1];
        double leg = from.distance(to);
        if (leg > remaining && leg > 0) {
            double f = remaining / leg;
            // Across the antimeridian the short way round, not back over 0°.
            double step = wrapped(to.longitude - from.longitude);
            return LocationCoordinate{from.latitude + (to.latitude - from.latitude) * f,
                                      wrapped(from.longitude + step * f)};
        }
        remaining -= leg;
    }
    return waypoints.back();
}

std::size_t LocationRoute::hashValue() const { return hashFields(name, waypoints, speed_); }

std::size_t SimulatedLocation::hashValue() const {
    std::size_t seed = 0;
    // The kind goes in first, so that equal payload hashes of different kinds still lead to
    // different seeds.
    hashCombine(seed, value.index());
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, Scenario>)
                hashInto(seed, payload.name);
            else
                hashInto(seed, payload);
        },
        value);
    return seed;
}

}  // namespace tolvane
