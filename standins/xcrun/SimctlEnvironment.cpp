// simctl getenv: the variables of a booted simulator's environment that
// the stand-in's devices set.
#include <iostream>

#include <fmt/format.h>

#include "Commands.h"
#include "SimulatorHome.h"
#include "ToolExit.h"
#include "simdevice/WebDebugDaemon.h"

namespace tolvane::standin {

void simctlGetenv(SimulatorHome& home, const Words& words) {
    if (words.size() != 2) throw usageError("Usage: simctl getenv <device> <variable name>");
    const auto device = home.bootedDevice(words[0]);
    // The virtual device's web inspector daemon listens in its runtime folder.
    if (words[1] == "RWI_LISTEN_SOCKET") {
        std::cout << (home.runtimeFolder(device.udid) / simdevice::webInspectorSocketName).string() << "\n";
        return;
    }
    throw simctlError("NSPOSIXErrorDomain", 2,
                      fmt::format("Unable to get environment variable {} from the device's launchd.", words[1]));
}

}  // namespace tolvane::standin
