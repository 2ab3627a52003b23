// What a real device's engine doesn't drive yet: each operation is refused
// before anything reaches the device.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

void NativeEngine::notBuiltYet(const std::string& what) const {
    throw TolvaneError(AgentText(what + " isn't supported on " + device_.name + " yet"), ToolErrorCode::unsupported,
                       false);
}

void NativeEngine::type(const std::string&) { notBuiltYet("Typing"); }
void NativeEngine::perform(SystemGesture) { notBuiltYet("System gestures"); }
std::optional<RotationNote> NativeEngine::rotate(DeviceOrientation) { notBuiltYet("Rotating"); }

}  // namespace tolvane
