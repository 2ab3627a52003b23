#pragma once
// Simulator commands of the engine that no other place runs (the process
// list and notification posts), and small helpers its operations share.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "devicedata/DeviceProcess.h"
#include "foundation/Geometry.h"
#include "platform/ProcessList.h"

namespace tolvane::SimulatorCommands {

// "spawn <udid> launchctl list" (30 s). A failed run is thrown unchanged.
std::vector<DeviceProcess> processes(const std::string& udid);
// "spawn <udid> notifyutil -p <name>" (15 s). A failed run is thrown unchanged.
void postNotification(const std::string& udid, const std::string& name);
// "spawn <udid> notifyutil -g <name>" (`timeout` s): the state the name
// holds now; nothing when the answer names no number. A failed run is
// thrown unchanged.
std::optional<std::uint64_t> notificationState(const std::string& udid, const std::string& name, double timeout);

// The application's size when it fits the screen (within 2 points) in
// neither orientation; nothing when it fits, or when the first application
// node has no frame at the origin with a positive size.
std::optional<Size> mismatchedAppSize(const std::vector<AccessibilityTree::Node>& nodes, Size screen);

// The path of a process's executable with "/private" put back in front of
// /var, /tmp and /etc; nothing for a process id that isn't one or can't be read.
std::optional<std::string> executablePath(std::int64_t pid, const ProcessList& processes = ProcessList::machine());
// The path with "/private" in front when it begins with "/var/", "/tmp/" or "/etc/".
std::string privatePath(const std::string& path);

}  // namespace tolvane::SimulatorCommands
