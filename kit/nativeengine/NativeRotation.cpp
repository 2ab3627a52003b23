// Rotating a real device.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

std::optional<RotationNote> NativeEngine::rotate(DeviceOrientation) { notBuiltYet("Rotating"); }

}  // namespace tolvane
