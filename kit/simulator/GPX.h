#pragma once
// GPX documents (GPS Exchange Format) read into a start place and a route:
// the track points if there are any, else the route points, else the
// waypoints, at the speed the first and last timestamps give.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "simulator/SimulatedLocation.h"

namespace tolvane::GPX {

struct Point {
    LocationCoordinate coordinate;
    std::optional<std::chrono::system_clock::time_point> time;
    bool operator==(const Point&) const = default;
};

// The chosen points, never empty. Throws "This isn't a GPX file" (not
// well-formed XML, cut off, or no gpx element) or "The GPX file has no
// location in it".
std::vector<Point> points(std::string_view document);

struct Reading {
    LocationCoordinate start;
    std::optional<LocationRoute> route;  // present from two points on
};

// The first point and, from two points on, a route named `name` through all
// of them. Failures of points() pass on.
Reading route(const std::string& name, std::string_view document);

// An internet date and time ("2024-05-01T10:00:00Z", "…T10:00:00.5+02:00");
// none for anything else, a time without a zone included.
std::optional<std::chrono::system_clock::time_point> internetDate(std::string_view text);

}  // namespace tolvane::GPX
