// What a real device's engine doesn't drive yet: live input from the
// mirror is dropped (it never throws), every other operation is refused
// before anything reaches the device.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

void NativeEngine::notBuiltYet(const std::string& what) const {
    throw TolvaneError(AgentText(what + " isn't supported on " + device_.name + " yet"), ToolErrorCode::unsupported,
                       false);
}

void NativeEngine::touch(TouchPhase, NormalizedPoint, double) {}
void NativeEngine::scroll(NormalizedPoint, Vector, ScrollPhase) {}
void NativeEngine::magnify(NormalizedPoint, double, ScrollPhase) {}
void NativeEngine::key(const KeyInput&) {}

void NativeEngine::tap(NormalizedPoint) { notBuiltYet("Tapping"); }
void NativeEngine::doubleTap(NormalizedPoint) { notBuiltYet("Double-tapping"); }
void NativeEngine::longPress(NormalizedPoint, double) { notBuiltYet("Long-pressing"); }
void NativeEngine::swipe(const std::vector<NormalizedPoint>&, double, double) { notBuiltYet("Swiping"); }
void NativeEngine::pinch(NormalizedPoint, double, double) { notBuiltYet("Pinching"); }
void NativeEngine::type(const std::string&) { notBuiltYet("Typing"); }
void NativeEngine::press(HardwareButton) { notBuiltYet("Pressing buttons"); }
void NativeEngine::perform(SystemGesture) { notBuiltYet("System gestures"); }
std::optional<RotationNote> NativeEngine::rotate(DeviceOrientation) { notBuiltYet("Rotating"); }
Size NativeEngine::screenSize() { notBuiltYet("Reading the screen size"); }
std::vector<UIElementInfo> NativeEngine::elements() { notBuiltYet("Reading the screen"); }

}  // namespace tolvane
