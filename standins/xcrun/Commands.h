#pragma once
// The stand-in's commands. Each takes the home (locked) and the words that
// follow its name on the command line, prints its answer to standard output
// and ends normally, or throws ToolExit.
#include <string>
#include <vector>

namespace tolvane::standin {

class SimulatorHome;
struct Device;
using Words = std::vector<std::string>;

// The words after "lldb": the debugger in batch mode (Lldb.cpp).
void runLldb(SimulatorHome& home, const Words& words);
// The words after "xcodebuild" (Xcodebuild.cpp).
void runXcodebuild(SimulatorHome& home, const Words& words);
// The words after "simctl" and after "devicectl".
void runSimctl(SimulatorHome& home, const Words& words);
void runDevicectl(SimulatorHome& home, const Words& words);
// devicectl's app commands (install, uninstall, launch, the app list); false
// for any other command.
bool runDevicectlApps(SimulatorHome& home, const Words& words);
// devicectl's real devices (the list, the notification observer); false
// for any other command.
bool runDevicectlDevices(SimulatorHome& home, const Words& words);
// devicectl's pairing of an Apple TV ("manage pair"); false for any other
// command.
bool runDevicectlPairing(SimulatorHome& home, const Words& words);

// simctl's commands, by area.
void simctlList(SimulatorHome& home, const Words& words);
void simctlCreate(SimulatorHome& home, const Words& words);
void simctlDelete(SimulatorHome& home, const Words& words);
void simctlBoot(SimulatorHome& home, const Words& words);
void simctlShutdown(SimulatorHome& home, const Words& words);
void simctlBootStatus(SimulatorHome& home, const Words& words);
void simctlPair(SimulatorHome& home, const Words& words);
void simctlUnpair(SimulatorHome& home, const Words& words);

void simctlInstall(SimulatorHome& home, const Words& words);
void simctlUninstall(SimulatorHome& home, const Words& words);
void simctlLaunch(SimulatorHome& home, const Words& words);
void simctlTerminate(SimulatorHome& home, const Words& words);
void simctlListApps(SimulatorHome& home, const Words& words);
void simctlAppContainer(SimulatorHome& home, const Words& words);
void simctlOpenURL(SimulatorHome& home, const Words& words);

void simctlPasteboardCopy(SimulatorHome& home, const Words& words);
void simctlPasteboardPaste(SimulatorHome& home, const Words& words);
void simctlLocation(SimulatorHome& home, const Words& words);

void simctlSpawn(SimulatorHome& home, const Words& words);
// The log tool inside a booted simulator: "show" and "stream" of its
// system log.
void simulatorLogTool(SimulatorHome& home, const Device& device, const Words& words);
void simctlGetenv(SimulatorHome& home, const Words& words);

// Shuts down every booted simulator whose device program has ended (killed,
// crashed), as the platform reports a simulator that crashed: shut down,
// its apps and shell ended, its runtime folder gone. Every command but the
// compiler's begins with it, so none of them finds such a simulator booted.
void shutDownEndedDevices(SimulatorHome& home);

// Stops every app running on the device (before it shuts down or goes).
void stopAllApps(const SimulatorHome& home, const Device& device);

// The platform of a device's runtime: "iOS", "watchOS", "tvOS", "xrOS", or
// empty when unknown.
std::string platformOf(const SimulatorHome& home, const Device& device);

// Standard input, read whole.
std::string readStandardInput();

}  // namespace tolvane::standin
