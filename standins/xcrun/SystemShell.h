#pragma once
// The simulated system's shell: SpringBoard (PineBoard on tvOS) runs while
// the simulator is booted, as a process whose program lies inside the
// runtime's SpringBoard.app, so the home screen has a real process behind it.
//   runtime/shell.json   its process: pid, start time, launchd label
#include <optional>
#include <string>

namespace tolvane::standin {

class SimulatorHome;
struct Device;

// The launchd label of the device's shell ("com.apple.SpringBoard",
// "com.apple.PineBoard").
std::string systemShellLabel(const SimulatorHome& home, const Device& device);

// The pid of the recorded shell while it runs.
std::optional<long> runningSystemShellPid(const SimulatorHome& home, const Device& device);

// Starts the shell and records it. Throws std::system_error when it can't.
void startSystemShell(const SimulatorHome& home, const Device& device);
// Ends the recorded shell, if it runs.
void stopSystemShell(const SimulatorHome& home, const Device& device);
// launchctl's kickstart of the shell: a new shell process when `kill` is
// set or none runs; the one that runs stays otherwise. Killing a running
// shell ends the apps that run.
void kickstartSystemShell(const SimulatorHome& home, const Device& device, bool kill);

}  // namespace tolvane::standin
