// Stand-ins for the camera handle's operations until the layered scene
// brings its own: with no scene every operation does nothing.
#include "hierarchy/CanvasController.h"

namespace tolvane {

HierarchySceneView* CanvasController::view() const {
    return nullptr;
}
void CanvasController::setView(HierarchySceneView*) {}
void CanvasController::resetCamera(bool) {}
void CanvasController::zoomToFit() {}
void CanvasController::zoom(double) {}
void CanvasController::zoomToSelection() {}
void CanvasController::turn(double, double) {}

}  // namespace tolvane
