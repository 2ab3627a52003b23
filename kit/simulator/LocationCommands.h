#pragma once
// Simulated locations on a simulator through simctl ("location" set, start,
// run, clear), and the scenarios devicectl lists for it.
#include <string>
#include <vector>

#include "simulator/SimulatedLocation.h"

namespace tolvane::Simctl {

// "location", udid, "set", "<latitude>,<longitude>" (15 s).
void setLocation(const std::string& udid, double latitude, double longitude);
// "location", udid, "start", "--speed=<speed>", "--interval=1", "-", with
// one "<latitude>,<longitude>" line per waypoint on standard input (30 s).
void startLocationRoute(const std::string& udid, const std::vector<LocationCoordinate>& waypoints, double speed);
// "location", udid, "run", name (15 s). A name that is empty or begins with
// "-" (it would pass for an option) is refused before anything runs.
void runLocationScenario(const std::string& udid, const std::string& name);
// "location", udid, "clear" (15 s).
void clearLocation(const std::string& udid);

}  // namespace tolvane::Simctl

namespace tolvane::DeviceCtl {

// The names of devicectl's "availableScenarios" for the simulator, in its
// order; a malformed answer gives fewer or none.
std::vector<std::string> locationScenarios(const std::string& udid);

}  // namespace tolvane::DeviceCtl
