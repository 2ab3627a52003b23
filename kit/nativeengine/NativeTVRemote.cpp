// An Apple TV has no touchscreen: the mirror's clicks, swipes and scrolls
// and the tools' gestures become presses of the remote's buttons, run one
// after another.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

void NativeEngine::enqueueRemoteAction(std::function<void(NativeEngine&)>) {}
void NativeEngine::click(NormalizedPoint) {}
bool NativeEngine::hasTreeForClicks() { return false; }
void NativeEngine::pressArrow(TVRemote::Arrow, int) {}
void NativeEngine::pressArrows(const std::vector<TVRemote::Arrow>&) {}
void NativeEngine::remoteTouch(TouchPhase, NormalizedPoint) {}
void NativeEngine::remoteScroll(Vector, ScrollPhase) {}
void NativeEngine::moveRemoteFocus(NormalizedPoint, double, bool) {}
void NativeEngine::remoteSwipe(const std::vector<NormalizedPoint>&) {}
void NativeEngine::pressRemoteButton(HardwareButton) {}

}  // namespace tolvane
