// The engine operations whose simulator side is still to come: each refuses
// before anything reaches the simulator, as any missing tool does.
#include "foundation/TolvaneError.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {

namespace {
[[noreturn]] void notYet(const char* what) {
    throw TolvaneError(std::string(what) + " isn't available for simulators in this build of Tolvane yet.",
                       ToolErrorCode::unsupported, false);
}
}  // namespace

void SimulatorEngine::launchApp(const std::string&) { notYet("Launching apps"); }
void SimulatorEngine::terminateApp(const std::string&) { notYet("Ending apps"); }
bool SimulatorEngine::openURL(const std::string&) { notYet("Opening URLs"); }

}  // namespace tolvane
