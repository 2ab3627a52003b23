/*
 * Maps points of the layered scene to the view and back. The camera's angles become one matrix,
 * the content's size and the view's size give a fitting scale, and SceneProjection joins these
 * with zoom and pan; unproject inverts project for a known depth. Points are row vectors
 * multiplied from the left, so translation sits in the last row and perspective in the last
 * column.
 */
#include "hierarchy/SceneCamera.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

double SceneCamera::limitedZoom(double zoom) {
    return std::clamp(zoom, minZoom, maxZoom);
}

double SceneCamera::limitedPitch(double pitch) {
    return std::clamp(pitch, -maxPitch, maxPitch);
}

SceneMatrix SceneMatrix::identity() {
    SceneMatrix matrix;
    for (int i = 0; i < 4; ++i) matrix.m[i][i] = 1;
    return matrix;
}

SceneMatrix SceneMatrix::translation(double x, double y, double z) {
    auto matrix = identity();
    matrix.m[3][0] = x;
    matrix.m[3][1] = y;
    matrix.m[3][2] = z;
    return matrix;
}

// A quarter turn takes the point (1, 0, 0) to (0, 0, -1).
SceneMatrix SceneMatrix::rotationAboutY(double angle) {
    auto matrix = identity();
    const double c = std::cos(angle), s = std::sin(angle);
    matrix.m[0][0] = c;
    matrix.m[0][2] = -s;
    matrix.m[2][0] = s;
    matrix.m[2][2] = c;
    return matrix;
}

// A quarter turn takes the point (0, 1, 0) to (0, 0, 1).
SceneMatrix SceneMatrix::rotationAboutX(double angle) {
    auto matrix = identity();
    const double c = std::cos(angle), s = std::sin(angle);
    matrix.m[1][1] = c;
    matrix.m[1][2] = s;
    matrix.m[2][1] = -s;
    matrix.m[2][2] = c;
    return matrix;
}

// With row vectors this matrix acts first and the other second, so chained calls read in the order
// they apply.
SceneMatrix SceneMatrix::then(const SceneMatrix& other) const {
    SceneMatrix product;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += m[row][k] * other.m[k][column];
            product.m[row][column] = sum;
        }
    return product;
}

// Never under 640 (200 × 3.2), so small content isn't strongly distorted. The depth term keeps the
// eye in front of a deep stack, whose front lies at half the depth.
double sceneEyeDistance(const SceneGeometry& geometry) {
    const double content = std::max(geometry.contentBounds.width(), geometry.contentBounds.height());
    return std::max(std::max(200.0, content) * 3.2, geometry.depth * 1.5);
}

double sceneFitScale(const SceneCamera& camera, const SceneGeometry& geometry) {
    const double cw = geometry.contentBounds.width(), ch = geometry.contentBounds.height();
    const double vw = geometry.view.width, vh = geometry.view.height;
    // Written as negated comparisons so that NaN is caught along with zero and negative sizes.
    if (!(cw > 0) || !(ch > 0) || !(vw > 0) || !(vh > 0)) return 1;
    double fit = 0;
    if (camera.yaw == 0 && camera.pitch == 0) {
        // Seen from the front, depth doesn't matter and a 12 % margin is enough: content 200 wide
        // in a view 400 wide gives 400 / 224, about 1.79.
        fit = std::min(vw / (cw * 1.12), vh / (ch * 1.12));
    } else {
        const double d = geometry.depth;
        const double cosYaw = std::fabs(std::cos(camera.yaw)), sinYaw = std::fabs(std::sin(camera.yaw));
        const double cosPitch = std::fabs(std::cos(camera.pitch)),
                     sinPitch = std::fabs(std::sin(camera.pitch));
        // Width and height of the turned box's outline, counting how much its depth adds at these
        // angles.
        const double pw = cw * cosYaw + d * sinYaw;
        const double ph = ch * cosPitch + (d * cosYaw + cw * sinYaw) * sinPitch;
        const double eye = sceneEyeDistance(geometry);
        double near = eye - d * 0.5;
        if (!(near > eye * 0.5)) near = eye * 0.5;
        // Perspective enlarges the nearest part by eye / near, and 1.1 adds a margin. An eye at
        // 640 and a depth of 200 give near 540 and k of about 1.30.
        const double k = eye / near * 1.1;
        fit = std::min(vw / (pw * k), vh / (ph * k));
    }
    return std::min(fit, 8.0);
}

SceneMatrix sceneCameraTransform(const SceneCamera& camera, const SceneGeometry& geometry) {
    auto perspective = SceneMatrix::identity();
    // Perspective grows in with the larger angle and is full from 0.2 radians; 0.05 gives a
    // quarter. Facing front it is zero, so layers at different depths stay aligned.
    const double strength = std::min(std::max(std::fabs(camera.yaw), std::fabs(camera.pitch)) / 0.2, 1.0);
    perspective.m[2][3] = -strength / sceneEyeDistance(geometry);
    // Centring the depth has to come first, so that the turns pivot about the middle of the stack
    // and not its back.
    return SceneMatrix::translation(0, 0, -geometry.depth * 0.5)
        .then(SceneMatrix::rotationAboutY(camera.yaw))
        .then(SceneMatrix::rotationAboutX(camera.pitch))
        .then(perspective);
}

// Pan is added in view units after scaling, so zooming doesn't change how far it shifts the scene.
SceneProjection::SceneProjection(const SceneCamera& camera, const SceneGeometry& geometry)
    : transform_(sceneCameraTransform(camera, geometry)),
      contentBounds_(geometry.contentBounds),
      position_{geometry.view.width / 2 + camera.pan.x, geometry.view.height / 2 + camera.pan.y},
      scale_(sceneFitScale(camera, geometry) * camera.zoom) {}

std::optional<Point> SceneProjection::project(Point scene, double depth) const {
    const auto& m = transform_.m;
    const double x = scene.x - contentBounds_.midX(), y = scene.y - contentBounds_.midY(), z = depth;
    const double w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
    // At or behind the eye there is no image, and dividing would flip or blow up the point.
    if (!(w > 1e-4)) return std::nullopt;
    const double px = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
    const double py = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
    return Point{position_.x + scale_ * px / w, position_.y + scale_ * py / w};
}

std::optional<Point> SceneProjection::unproject(Point view, double depth) const {
    if (!(scale_ > 0)) return std::nullopt;
    const auto& m = transform_.m;
    // Undoes pan and scale, leaving the position after the perspective division.
    const double u = (view.x - position_.x) / scale_, v = (view.y - position_.y) / scale_, z = depth;
    // x·(u·m14 − m11) + y·(u·m24 − m21) = z·(m31 − u·m34) + m41 − u·m44, and
    // the same with v and the second column.
    const double a = u * m[0][3] - m[0][0], b = u * m[1][3] - m[1][0];
    const double e = z * (m[2][0] - u * m[2][3]) + m[3][0] - u * m[3][3];
    const double c = v * m[0][3] - m[0][1], d = v * m[1][3] - m[1][1];
    const double f = z * (m[2][1] - v * m[2][3]) + m[3][1] - v * m[3][3];
    // Solves the two equations by Cramer's rule. A determinant near zero means the layer is seen
    // edge-on, so no single point on it matches.
    const double determinant = a * d - b * c;
    if (!(std::fabs(determinant) > 1e-9)) return std::nullopt;
    const double x = (e * d - b * f) / determinant;
    const double y = (a * f - e * c) / determinant;
    const double w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
    // The same limit as in project, so a solution behind the eye is refused.
    if (!(w > 1e-4)) return std::nullopt;
    return Point{x + contentBounds_.midX(), y + contentBounds_.midY()};
}

}  // namespace tolvane
