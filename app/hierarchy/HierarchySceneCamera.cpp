// The layered scene's camera operations and the constraint overlay that
// follows the scale they set.
#include <QtCore/QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "hierarchy/HierarchySceneView.h"

namespace tolvane {

SceneGeometry HierarchySceneView::sceneGeometry() const {
    SceneGeometry geometry;
    geometry.view = {double(width()), double(height())};
    geometry.contentBounds = contentBounds_;
    // The level is clamped at zero so a negative maxLevel cannot give a negative depth; maxLevel 5
    // with a spacing of 20 gives 100.
    geometry.depth = stack_ ? double(std::max<std::int64_t>(stack_->maxLevel, 0)) * spacing_ : 0;
    return geometry;
}

double HierarchySceneView::fitScale() const {
    return sceneFitScale(camera_, sceneGeometry());
}

double HierarchySceneView::eyeDistance() const {
    return sceneEyeDistance(sceneGeometry());
}

SceneProjection HierarchySceneView::projection() const {
    return SceneProjection(camera_, sceneGeometry());
}

std::optional<Point> HierarchySceneView::unproject(Point view, double depth) const {
    return projection().unproject(view, depth);
}

void HierarchySceneView::applyCamera() {
    // A negative product means the stack is seen from behind. Planes are painted in list order,
    // farthest first, so the list is rebuilt only when the sign changes.
    const bool front = std::cos(camera_.yaw) * std::cos(camera_.pitch) >= 0;
    if (front != facingFront_) {
        facingFront_ = front;
        orderPlanes();
    }
    QWidget::update();
}

bool HierarchySceneView::isAnimating() const {
    return motion_->state() == QAbstractAnimation::Running;
}

void HierarchySceneView::stopMotion() {
    if (isAnimating()) motion_->stop();
    // Stopping early emits no finished signal, so the interpolated camera is dropped here;
    // painting then falls back to camera_.
    shownCamera_.reset();
}

void HierarchySceneView::moveCamera(const Camera& to, bool animated) {
    // Read before stopMotion clears it, so a move begun during another starts from what is on the
    // screen.
    const Camera from = shownCamera_.value_or(camera_);
    stopMotion();
    // The target is stored at once: hit tests and line widths use it while painting still follows
    // shownCamera_.
    camera_ = to;
    if (animated && !(from == to)) {
        // Set before start, because the valueChanged handler ignores values while shownCamera_ is
        // empty.
        shownCamera_ = from;
        motionFrom_ = from;
        motionTo_ = to;
        motion_->start();
    }
    applyCamera();
}

void HierarchySceneView::zoom(double factor, bool animated) {
    Camera to = camera_;
    to.zoom = Camera::limitedZoom(factor * camera_.zoom);
    moveCamera(to, animated);
    // Border widths and the overlay are divided by or built for the current scale, so both are
    // redone after a zoom.
    restyle();
    drawConstraintLines();
}

void HierarchySceneView::zoom(double factor, Point around) {
    const double next = Camera::limitedZoom(factor * camera_.zoom);
    if (next == camera_.zoom) return;
    const double r = next / camera_.zoom;
    Camera to = camera_;
    // Shifting the pan keeps the point under the pointer in place. With width 800, no pan, the
    // pointer at 600 and r 1.25, the point 200 right of the middle would go to 250, and the pan of
    // -50 brings it back.
    to.pan.x += (r - 1) * (camera_.pan.x + width() / 2.0 - around.x);
    to.pan.y += (r - 1) * (camera_.pan.y + height() / 2.0 - around.y);
    to.zoom = next;
    moveCamera(to, false);
    restyle();
}

void HierarchySceneView::turn(double yaw, double pitch) {
    Camera to = camera_;
    to.yaw += yaw;
    to.pitch = Camera::limitedPitch(to.pitch + pitch);
    moveCamera(to, true);
}

void HierarchySceneView::resetCamera(bool turned) {
    moveCamera(turned ? Camera::turned() : Camera::front(), true);
    restyle();
    drawConstraintLines();
}

void HierarchySceneView::zoomToFit() {
    Camera to = camera_;
    to.zoom = 1;
    to.pan = {};
    moveCamera(to, true);
    restyle();
    drawConstraintLines();
}

void HierarchySceneView::zoomToSelection() {
    if (!selection_ || !stack_ || !snapshot_) return;
    const auto r = rectOf(*selection_);
    if (!r || !(r->width() > 0) || !(r->height() > 0)) return;
    Camera to = camera_;
    to.yaw = 0;
    to.pitch = 0;
    const double f = sceneFitScale(to, sceneGeometry());
    // The rectangle fills at most 70% of either side: a height of 700, a rectangle 50 high and f =
    // 2 give a zoom of 4.9 before the limits.
    to.zoom =
        Camera::limitedZoom(std::min(height() * 0.7 / (r->height() * f), width() * 0.7 / (r->width() * f)));
    const double s = to.zoom * f;
    const double H = screenHeight();
    // Layout rectangles have y downward and contentBounds_ has it upward, hence H - midY.
    to.pan = {-s * (r->midX() - contentBounds_.midX()), -s * ((H - r->midY()) - contentBounds_.midY())};
    moveCamera(to, true);
    restyle();
    drawConstraintLines();
}

void HierarchySceneView::drawConstraintLines() {
    // Dropped before the checks, so an early return leaves no stale overlay.
    constraintsLayer_.reset();
    constraintsPlane_.reset();
    QWidget::update();
    if (!selection_ || !planes_.count(*selection_) || !stack_ || lines_.empty()) return;
    const auto r = rectOf(*selection_);
    if (!r) return;
    constraintsLayer_ =
        ConstraintLineOverlay::make(lines_, highlightedLine_, *r, currentScale(), backingScale());
    constraintsPlane_ = selection_;
}

}  // namespace tolvane
