#include "hierarchy/CanvasController.h"

#include "hierarchy/HierarchySceneView.h"

namespace tolvane {

HierarchySceneView* CanvasController::view() const {
    return view_.data();
}

void CanvasController::setView(HierarchySceneView* view) {
    view_ = view;
}

void CanvasController::resetCamera(bool turned) {
    if (view_) view_->resetCamera(turned);
}

void CanvasController::zoomToFit() {
    if (view_) view_->zoomToFit();
}

void CanvasController::zoom(double factor) {
    if (view_) view_->zoom(factor, true);
}

void CanvasController::zoomToSelection() {
    if (view_) view_->zoomToSelection();
}

void CanvasController::turn(double yaw, double pitch) {
    if (view_) view_->turn(yaw, pitch);
}

}  // namespace tolvane
