#include "mirror/Transform3D.h"

#include <cmath>

namespace tolvane {

Transform3D Transform3D::translation(double x, double y, double z) {
    Transform3D t;
    t.m41 = x;
    t.m42 = y;
    t.m43 = z;
    return t;
}

Transform3D Transform3D::scale(double x, double y, double z) {
    Transform3D t;
    t.m11 = x;
    t.m22 = y;
    t.m33 = z;
    return t;
}

Transform3D Transform3D::rotationX(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    Transform3D t;
    t.m22 = c;
    t.m23 = s;
    t.m32 = -s;
    t.m33 = c;
    return t;
}

Transform3D Transform3D::rotationY(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    Transform3D t;
    t.m11 = c;
    t.m13 = -s;
    t.m31 = s;
    t.m33 = c;
    return t;
}

Transform3D Transform3D::rotationZ(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    Transform3D t;
    t.m11 = c;
    t.m12 = s;
    t.m21 = -s;
    t.m22 = c;
    return t;
}

Transform3D Transform3D::perspective(double distance) {
    Transform3D t;
    t.m34 = -1 / distance;
    return t;
}

Transform3D Transform3D::then(const Transform3D& n) const {
    // Row i of the product is row i of this times the whole of `next`.
    auto row = [&n](double a1, double a2, double a3, double a4, double& r1, double& r2, double& r3, double& r4) {
        r1 = a1 * n.m11 + a2 * n.m21 + a3 * n.m31 + a4 * n.m41;
        r2 = a1 * n.m12 + a2 * n.m22 + a3 * n.m32 + a4 * n.m42;
        r3 = a1 * n.m13 + a2 * n.m23 + a3 * n.m33 + a4 * n.m43;
        r4 = a1 * n.m14 + a2 * n.m24 + a3 * n.m34 + a4 * n.m44;
    };
    Transform3D r;
    row(m11, m12, m13, m14, r.m11, r.m12, r.m13, r.m14);
    row(m21, m22, m23, m24, r.m21, r.m22, r.m23, r.m24);
    row(m31, m32, m33, m34, r.m31, r.m32, r.m33, r.m34);
    row(m41, m42, m43, m44, r.m41, r.m42, r.m43, r.m44);
    return r;
}

Transform3D::Homogeneous Transform3D::apply(double x, double y, double z) const {
    return {x * m11 + y * m21 + z * m31 + m41, x * m12 + y * m22 + z * m32 + m42,
            x * m13 + y * m23 + z * m33 + m43, x * m14 + y * m24 + z * m34 + m44};
}

std::optional<Point> Transform3D::project(double x, double y, double z) const {
    const Homogeneous h = apply(x, y, z);
    if (!(h.w > 0)) return std::nullopt;
    return Point{h.x / h.w, h.y / h.w};
}

std::optional<Point> Transform3D::unproject(Point at) const {
    // (u, v, 0, 1) is drawn at (X / W, Y / W); at = (X / W, Y / W) is two
    // linear equations in u and v.
    const double a11 = m11 - at.x * m14, a12 = m21 - at.x * m24, b1 = at.x * m44 - m41;
    const double a21 = m12 - at.y * m14, a22 = m22 - at.y * m24, b2 = at.y * m44 - m42;
    const double d = a11 * a22 - a12 * a21;
    if (std::fabs(d) <= 1e-9) return std::nullopt;
    const double u = (b1 * a22 - a12 * b2) / d;
    const double v = (a11 * b2 - b1 * a21) / d;
    if (!(u * m14 + v * m24 + m44 > 0)) return std::nullopt;
    return Point{u, v};
}

Transform3D Transform3D::interpolate(const Transform3D& a, const Transform3D& b, double t) {
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return {mix(a.m11, b.m11), mix(a.m12, b.m12), mix(a.m13, b.m13), mix(a.m14, b.m14),
            mix(a.m21, b.m21), mix(a.m22, b.m22), mix(a.m23, b.m23), mix(a.m24, b.m24),
            mix(a.m31, b.m31), mix(a.m32, b.m32), mix(a.m33, b.m33), mix(a.m34, b.m34),
            mix(a.m41, b.m41), mix(a.m42, b.m42), mix(a.m43, b.m43), mix(a.m44, b.m44)};
}

Transform3D Transform3D::layer(Rect bounds, Point position, double zPosition, const Transform3D& transform) {
    return translation(-bounds.midX(), -bounds.midY(), 0)
        .then(transform)
        .then(translation(position.x, position.y, zPosition));
}

Transform3D Transform3D::about(Point centre, const Transform3D& transform) {
    return translation(-centre.x, -centre.y, 0).then(transform).then(translation(centre.x, centre.y, 0));
}

}  // namespace tolvane
