// The refusal of what a real device's engine doesn't drive: the operation
// is refused before anything reaches the device.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

void NativeEngine::notBuiltYet(const std::string& what) const {
    throw TolvaneError(AgentText(what + " isn't supported on " + device_.name + " yet"), ToolErrorCode::unsupported,
                       false);
}

}  // namespace tolvane
