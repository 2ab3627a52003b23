// Rotating a real device.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

std::optional<RotationNote> NativeEngine::rotate(DeviceOrientation) { notBuiltYet("Rotating"); }

std::string NativeEngine::turnsName(std::int64_t) { return "portrait"; }

}  // namespace tolvane
