#pragma once
// A booted simulator's launchd: the jobs it keeps switched off. At boot it
// reads the list that a slim start may have changed just before,
// "disabled.plist" in "com.apple.CoreSimulator.SimDevice.<UDID>" inside the
// launchd store folder ($TOLVANE_SIM_LAUNCHD_ROOT, else "/private/var/tmp"),
// and keeps what it read until it shuts down.
#include <map>
#include <string>

namespace tolvane::standin {

class SimulatorHome;
struct Device;

// Label → switched off, as the store's list says now (empty when it has none
// or can't be read).
std::map<std::string, bool> disabledJobsAtBoot(const std::string& udid);

std::map<std::string, bool> launchdDisabled(const SimulatorHome& home, const Device& device);
void saveLaunchdDisabled(const SimulatorHome& home, const Device& device, const std::map<std::string, bool>& jobs);

}  // namespace tolvane::standin
