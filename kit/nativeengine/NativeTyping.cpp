// Typing and system gestures on a real device.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

void NativeEngine::type(const std::string&) { notBuiltYet("Typing"); }
void NativeEngine::perform(SystemGesture) { notBuiltYet("System gestures"); }

}  // namespace tolvane
