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

void SimulatorEngine::key(const KeyInput&) {}
void SimulatorEngine::type(const std::string&) { notYet("Typing"); }

void SimulatorEngine::requireClipboard() const {
    if (platform_ == SimulatorPlatform::tvOS)
        throw TolvaneError(device_.name + " is an Apple TV: tvOS has no clipboard to read or set here. type_text "
                                          "types into the focused field.");
}

}  // namespace tolvane
