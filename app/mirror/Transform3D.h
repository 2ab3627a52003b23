#pragma once
// A 4 × 4 transform of drawn planes in the layer convention: row vectors,
// a point (x, y, z, 1) is multiplied on the left, so applying A and then B
// is the product A × B (`a.then(b)`). Views are flipped (y grows
// downward) and z grows toward the observer; a perspective puts
// m34 = −1 / distance, so nearer points are drawn larger.
//
// A plane drawn at z = 0 of its own space maps to the screen by the
// projective 3 × 3 part (m11 m12 m14 / m21 m22 m24 / m41 m42 m44), which is
// what a painter's perspective transform takes.
//
//   auto t = Transform3D::translation(-c.x, -c.y, 0).then(Transform3D::rotationY(0.3))
//                .then(Transform3D::perspective(800)).then(Transform3D::translation(c.x, c.y, 0));
//   Point seen = t.project(10, 20);
#include <optional>

#include "foundation/Geometry.h"

namespace tolvane {

struct Transform3D {
    double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
    double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
    double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
    double m41 = 0, m42 = 0, m43 = 0, m44 = 1;

    static Transform3D identity() { return {}; }
    static Transform3D translation(double x, double y, double z);
    static Transform3D scale(double x, double y, double z);
    // About the horizontal axis: m22 = cos, m23 = sin, m32 = −sin, m33 = cos.
    static Transform3D rotationX(double radians);
    // About the vertical axis: m11 = cos, m13 = −sin, m31 = sin, m33 = cos.
    static Transform3D rotationY(double radians);
    // About z: m11 = cos, m12 = sin, m21 = −sin, m22 = cos.
    static Transform3D rotationZ(double radians);
    // The identity with m34 = −1 / distance.
    static Transform3D perspective(double distance);

    // This, then `next`: the product this × next.
    Transform3D then(const Transform3D& next) const;

    struct Homogeneous {
        double x = 0, y = 0, z = 0, w = 1;
    };
    // The point (x, y, z, 1) times this, before the division by w.
    Homogeneous apply(double x, double y, double z = 0) const;
    // Where a point is drawn: (X / W, Y / W) of apply(); none when W is not
    // positive (the point lies behind the eye).
    std::optional<Point> project(double x, double y, double z = 0) const;
    // The point (u, v) of the plane z = 0 that is drawn at `at`; none when
    // the plane is seen edge-on (|determinant| ≤ 1e-9) or the point found
    // lies behind the eye.
    std::optional<Point> unproject(Point at) const;

    // Each entry moved the fraction t of the way from a to b.
    static Transform3D interpolate(const Transform3D& a, const Transform3D& b, double t);

    // How a layer's own points reach its parent: moved so the middle of
    // `bounds` is the origin, transformed, then placed at `position` and
    // lifted by `zPosition`.
    static Transform3D layer(Rect bounds, Point position, double zPosition, const Transform3D& transform);
    // A sublayer transform of a layer whose middle is `centre`: applied
    // about that middle.
    static Transform3D about(Point centre, const Transform3D& transform);

    bool operator==(const Transform3D&) const = default;
};

}  // namespace tolvane
