#pragma once
// The inspector model's handle on its layered scene: the controls, the
// Hierarchy menu and a node's context menu move the camera through it. The
// canvas wrapper connects it to the scene it makes; it never keeps the scene
// alive, and while there is no scene every operation does nothing.
#include <QtCore/QPointer>

namespace tolvane {

class HierarchySceneView;

class CanvasController {
  public:
    HierarchySceneView* view() const;
    void setView(HierarchySceneView* view);

    // The turned pose (yaw -0.62, pitch 0.22) or the front pose, zoom 1 and
    // no pan; animated.
    void resetCamera(bool turned);
    // Zoom 1 and no pan, angles kept; animated.
    void zoomToFit();
    // Zoom In 1.25, Zoom Out 0.8; the zoom stays within 0.2 to 40.
    void zoom(double factor);
    // The front view with the selected view framed; nothing without one.
    void zoomToSelection();
    // Adds to the angles (radians); the pitch stays within -1.45 to 1.45.
    void turn(double yaw, double pitch);

  private:
    QPointer<HierarchySceneView> view_;
};

}  // namespace tolvane
