#pragma once
// The virtual device program (tolvane-simdevice, beside this program) that
// plays a booted simulator: started detached by boot, stopped by shutdown
// before the device's runtime folder goes. Its process is recorded in
// <runtime>/simdevice.json.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "AppProcesses.h"

namespace tolvane::standin {

class SimulatorHome;
struct Device;

// Starts the device's program and records it. Throws std::system_error
// when it can't be started.
void startVirtualDevice(const SimulatorHome& home, const Device& device);
// Waits, without the home's lock, until the program serves (it made
// <runtime>/ready): true; false when it ended or didn't within `timeout`.
bool waitForVirtualDevice(SimulatorHome& home, const Device& device,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Ends the recorded program, if it runs: SIGTERM, then SIGKILL after 5 s.
// Waits without the home's lock.
void stopVirtualDevice(SimulatorHome& home, const Device& device);
// Whether the recorded program still runs.
bool virtualDeviceRuns(const SimulatorHome& home, const Device& device);
// Its program runs and has said it is ready.
bool virtualDeviceReady(const SimulatorHome& home, const Device& device);
// Records that this process is booting the device, so that another run can
// tell a boot under way from one whose simctl was killed.
void markBootUnderWay(const SimulatorHome& home, const Device& device);
// A boot was recorded and the process that ran it is gone.
bool bootCutShort(const SimulatorHome& home, const Device& device);
// A process recorded as {"pid", "started"} in a JSON file, if the file
// holds one.
std::optional<AppProcess> recordedProcess(const std::filesystem::path& record);
// The last line the program wrote to its log, for a failed boot's message.
std::string virtualDeviceLastWords(const SimulatorHome& home, const Device& device);

}  // namespace tolvane::standin
