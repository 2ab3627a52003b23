/*
 * Gives a set of simctl's commands bodies that throw the usage error "not yet", and a stopAllApps
 * that returns without doing anything to the device.
 */
#include "Commands.h"
#include "DeviceCtlAnswers.h"
#include "SimulatorHome.h"
#include "ToolExit.h"
namespace tolvane::standin {
#define PENDING(name) void name(SimulatorHome&, const Words&) { throw usageError("not yet"); }
PENDING(simctlInstall) PENDING(simctlUninstall) PENDING(simctlLaunch) PENDING(simctlTerminate)
PENDING(simctlListApps) PENDING(simctlAppContainer) PENDING(simctlOpenURL) PENDING(simctlPasteboardCopy)
PENDING(simctlPasteboardPaste) PENDING(simctlLocation) PENDING(simctlSpawn)
void stopAllApps(const SimulatorHome&, const Device&) {}
}
