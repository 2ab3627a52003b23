/*
 * Runs the simulator's shell as a process and keeps track of it through a record in the device's
 * runtime folder. Starting writes the record; the pid query, stopping and kickstarting read it
 * back, so separate invocations agree on which process is the shell. The record can outlive the
 * process, so the pid query and kickstart also ask isAlive.
 */
#include "SystemShell.h"

#include "AppProcesses.h"
#include "Commands.h"
#include "InstalledApps.h"
#include "SimulatorHome.h"
#include "VirtualDeviceProcess.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

constexpr const char* shellRecordName = "shell.json";

struct ShellKind {
    const char* label;
    const char* bundleID;
    const char* name;  // the bundle's and its program's name
};

// SpringBoard's label and bundle identifier differ in letter case, so one can't be used for the
// other.
ShellKind shellKindOf(const SimulatorHome& home, const Device& device) {
    if (platformOf(home, device) == "tvOS") return {"com.apple.PineBoard", "com.apple.PineBoard", "PineBoard"};
    return {"com.apple.SpringBoard", "com.apple.springboard", "SpringBoard"};
}

std::optional<AppProcess> recordedShell(const SimulatorHome& home, const Device& device) {
    return recordedProcess(home.runtimeFolder(device.udid) / shellRecordName);
}

}  // namespace

std::string systemShellLabel(const SimulatorHome& home, const Device& device) {
    return shellKindOf(home, device).label;
}

std::optional<long> runningSystemShellPid(const SimulatorHome& home, const Device& device) {
    auto shell = recordedShell(home, device);
    if (!shell || !isAlive(*shell)) return std::nullopt;
    return shell->pid;
}

void startSystemShell(const SimulatorHome& home, const Device& device) {
    auto kind = shellKindOf(home, device);
    auto bundle = runtimeRoot(home, device) / "System/Library/CoreServices" / (std::string(kind.name) + ".app");
    auto executable = bundle / kind.name;
    // Made on first use, like the runtime's system apps.
    std::error_code ec;
    // The program is placed after Info.plist, so its presence stands for the whole bundle. A start
    // cut short between the two writes both again next time.
    if (!fs::is_regular_file(executable, ec)) {
        PlistDictionary info;
        info.set("CFBundleIdentifier", kind.bundleID);
        info.set("CFBundleName", kind.name);
        info.set("CFBundleExecutable", kind.name);
        writeText(bundle / "Info.plist", PropertyList(info).xml());
        placeStub(executable);
    }
    auto runtime = home.runtimeFolder(device.udid);
    auto process = startApp(executable, {}, {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"SIMULATOR_UDID", device.udid}},
                            runtime);
    // Written only once startApp has returned, since the pid and start time come from it; if it
    // throws, the earlier record stays.
    writeJson(runtime / shellRecordName,
              {{"pid", process.pid}, {"started", process.started}, {"label", kind.label}});
}

void stopSystemShell(const SimulatorHome& home, const Device& device) {
    if (auto process = recordedShell(home, device)) stopApp(*process);
}

void kickstartSystemShell(const SimulatorHome& home, const Device& device, bool kill) {
    auto running = recordedShell(home, device);
    // Taken before the stop below, because afterwards the old shell could no longer be told from
    // one that had already died by itself.
    const bool wasRunning = running && isAlive(*running);
    if (wasRunning && !kill) return;
    stopSystemShell(home, device);
    // The apps the shell showed go with it, as a simulator's do when its
    // SpringBoard is killed.
    if (wasRunning) {
        InstalledApps apps(home, device);
        for (const auto& [bundleID, process] : apps.allRunning()) {
            stopApp(process);
            // Clears the app's running entry too, so that it doesn't go on naming a stopped
            // process.
            apps.setRunning(bundleID, std::nullopt);
        }
    }
    startSystemShell(home, device);
}

}  // namespace tolvane::standin
