// Touches, gestures and the settle after input.
#include "androidengine/AndroidEngine.h"

namespace tolvane {

void AndroidEngine::touch(TouchPhase, NormalizedPoint, double) {
    notBuiltYet("Touches");
}

void AndroidEngine::scroll(NormalizedPoint, Vector, ScrollPhase) {
    notBuiltYet("Scrolling");
}

void AndroidEngine::magnify(NormalizedPoint, double, ScrollPhase) {
    notBuiltYet("Magnifying");
}

void AndroidEngine::tap(NormalizedPoint) {
    notBuiltYet("Tapping");
}

void AndroidEngine::doubleTap(NormalizedPoint) {
    notBuiltYet("Double taps");
}

void AndroidEngine::longPress(NormalizedPoint, double) {
    notBuiltYet("Long presses");
}

void AndroidEngine::swipe(const std::vector<NormalizedPoint>&, double, double) {
    notBuiltYet("Swiping");
}

void AndroidEngine::drag(NormalizedPoint, NormalizedPoint, double, double, double) {
    notBuiltYet("Dragging");
}

void AndroidEngine::pinch(NormalizedPoint, double, double) {
    notBuiltYet("Pinching");
}

void AndroidEngine::twoFingers(const std::vector<NormalizedPoint>&, const std::vector<NormalizedPoint>&,
                               double) {
    notBuiltYet("Two-finger gestures");
}

void AndroidEngine::settle() {}

}  // namespace tolvane
