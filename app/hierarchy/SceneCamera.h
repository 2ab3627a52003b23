#pragma once
// The camera of the layered scene and its maths, without a widget: how far
// the exploded stack is turned, tilted, zoomed and panned, the scale at
// which its content fits the view, the 3D transform with its perspective,
// and the projection of a point of a plane to the view and back.
//
// View points here have y growing upward from the view's bottom edge, as
// the scene's planes do; the view turns its events' points round.
#include <array>
#include <optional>

#include "foundation/Geometry.h"

namespace tolvane {

struct SceneCamera {
    double yaw = -0.62;   // radians, about the vertical axis
    double pitch = 0.22;  // radians, about the horizontal axis
    double zoom = 1;      // a factor on the fit scale
    Point pan;            // the stack's centre from the view's centre, in view points

    bool operator==(const SceneCamera&) const = default;

    // The pose of every new snapshot, and the one facing the stack's front.
    static SceneCamera turned() { return {}; }
    static SceneCamera front() { return {0, 0, 1, {}}; }

    static constexpr double minZoom = 0.2;
    static constexpr double maxZoom = 40;
    static constexpr double maxPitch = 1.45;
    static double limitedZoom(double zoom);
    static double limitedPitch(double pitch);
};

// A 3D transform acting on row vectors [x y z 1]: m[row][column], so m[2][3]
// is the entry of the third row and fourth column (where the perspective
// lives).
struct SceneMatrix {
    std::array<std::array<double, 4>, 4> m{};

    static SceneMatrix identity();
    static SceneMatrix translation(double x, double y, double z);
    // Right-handed rotations, as the stack turns.
    static SceneMatrix rotationAboutY(double angle);
    static SceneMatrix rotationAboutX(double angle);
    // This transform, then the other one.
    SceneMatrix then(const SceneMatrix& other) const;
    bool operator==(const SceneMatrix&) const = default;
};

// What the camera needs of the scene: the view's size, the drawn content's
// extent in scene coordinates and the depth of the stack (the highest
// level times the spacing).
struct SceneGeometry {
    Size view;
    Rect contentBounds{0, 0, 1, 1};
    double depth = 0;
};

// The distance of the eye from the stack.
double sceneEyeDistance(const SceneGeometry& geometry);
// The scale at which the content fits the view for the camera's angles; at
// most 8, and 1 while the view or the content has no area.
double sceneFitScale(const SceneCamera& camera, const SceneGeometry& geometry);
// The transform of the stack about the content's centre: centred on its
// depth, turned, tilted, and seen in perspective that grows to full
// strength as the larger angle reaches 0.2 radians.
SceneMatrix sceneCameraTransform(const SceneCamera& camera, const SceneGeometry& geometry);

// The camera's projection for one geometry: a scene point (x, y) on the
// plane at depth z to a view point and back.
class SceneProjection {
  public:
    SceneProjection(const SceneCamera& camera, const SceneGeometry& geometry);

    double scale() const { return scale_; }       // the fit scale times the zoom
    Point position() const { return position_; }  // of the content's centre in the view
    const SceneMatrix& transform() const { return transform_; }

    // The view point where a scene point on a plane is drawn; none behind
    // the eye.
    std::optional<Point> project(Point scene, double depth) const;
    // The scene point on the plane at that depth that is drawn at a view
    // point; none for a degenerate projection, a point behind the eye or a
    // scale that is not positive.
    std::optional<Point> unproject(Point view, double depth) const;

  private:
    SceneMatrix transform_;
    Rect contentBounds_;
    Point position_;
    double scale_ = 1;
};

}  // namespace tolvane
