// The layered scene's pointer and keyboard input: hit testing, clicks,
// drags, the wheel, pinches and rotations, the arrow keys, and the hover
// with its tooltip.
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/Theme.h"
#include "hierarchy/HierarchySceneView.h"
#include "viewhierarchy/PropertyValue.h"

namespace tolvane {

// Qt counts y downward from the top, the scene upward from the bottom: in a view 600 high, Qt's 10
// is 590 here. qtPoint is the inverse.
Point HierarchySceneView::viewPoint(QPointF qt) const {
    return {qt.x(), height() - qt.y()};
}

QPointF HierarchySceneView::qtPoint(Point view) const {
    return {view.x, height() - view.y};
}

std::optional<std::int64_t> HierarchySceneView::node(Point at) const {
    if (!stack_ || !snapshot_) return std::nullopt;
    auto candidates = shownByLevel();
    // The list runs from the lowest level up. Seen from the front the highest level is nearest, so
    // reversing it tests the nearest planes first; from behind the list already runs that way.
    if (facingFront_) std::reverse(candidates.begin(), candidates.end());
    const double s = fitScale() * camera_.zoom;
    // About 4 points on the screen, converted to the snapshot's units and kept within 1 to 12: a
    // scale of 0.5 gives 8, and 0.1 gives 12 rather than 40. The first test also avoids dividing
    // by a scale near zero.
    const double radius = s <= 0.01 ? 12 : std::clamp(4 / s, 1.0, 12.0);
    const SceneProjection projection = this->projection();
    const double H = screenHeight();
    std::optional<std::int64_t> fallback;
    for (const auto index : candidates) {
        const auto level = levelOf(index);
        const auto r = rectOf(index);
        const ViewNode* node = nodeOf(index);
        if (!levels_.contains(level) || !r || !node) continue;
        // Each level lies at its own depth, so the same view point falls on a different scene
        // point for each level.
        const auto scene = projection.unproject(at, double(level) * spacing_);
        if (!scene) continue;
        const Point point{scene->x, H - scene->y};
        if (!r->contains(point)) continue;
        // The nearest rectangle under the point is remembered before holes and content are tested.
        // It is the answer when no candidate draws anything there.
        if (!fallback) fallback = index;
        if (const auto holes = stack_->holes.find(index); holes != stack_->holes.end())
            if (std::any_of(holes->second.begin(), holes->second.end(),
                            [&](const Rect& hole) { return hole.contains(point); }))
                continue;
        if (node->drawsContent(point, radius)) return index;
    }
    return fallback;
}

// ---- the left button

void HierarchySceneView::pressAt(Point at, int clicks) {
    setFocus(Qt::MouseFocusReason);
    dragStart_ = at;
    dragged_ = false;
    if (clicks == 2)
        if (const auto hit = node(at)) {
            if (onFocus) onFocus(*hit);
            // With no drag start, the release after a focusing double click selects nothing, and
            // moving with the button held does not turn the stack.
            dragStart_.reset();
        }
}

void HierarchySceneView::mousePressEvent(QMouseEvent* event) {
    // Kept for every button, since the right and middle ones pan from this position too.
    lastDrag_ = event->position();
    if (event->button() == Qt::LeftButton) pressAt(viewPoint(event->position()), 1);
}

void HierarchySceneView::mouseDoubleClickEvent(QMouseEvent* event) {
    lastDrag_ = event->position();
    if (event->button() == Qt::LeftButton) pressAt(viewPoint(event->position()), 2);
}

void HierarchySceneView::panBy(double dx, double dy) {
    // A running motion would go on painting shownCamera_ and hide the change made to camera_.
    stopMotion();
    camera_.pan.x += dx;
    camera_.pan.y -= dy;
    applyCamera();
}

void HierarchySceneView::mouseMoveEvent(QMouseEvent* event) {
    // Without an earlier position the difference is zero, so the first move cannot make the camera
    // jump.
    const QPointF previous = lastDrag_.value_or(event->position());
    const double dx = event->position().x() - previous.x(), dy = event->position().y() - previous.y();
    if (event->buttons() & Qt::LeftButton) {
        lastDrag_ = event->position();
        if (!dragStart_) return;
        dragged_ = true;
        hover(std::nullopt, std::nullopt);
        if (event->modifiers() & (Qt::AltModifier | Qt::ShiftModifier)) {
            panBy(dx, dy);
        } else {
            stopMotion();
            // Angles are in radians: a drag of 100 points turns the stack by 0.9, about 52
            // degrees. Yaw may go all the way round, while pitch is limited.
            camera_.yaw += dx * 0.009;
            camera_.pitch = Camera::limitedPitch(camera_.pitch + dy * 0.009);
            applyCamera();
        }
        return;
    }
    if (event->buttons() & (Qt::RightButton | Qt::MiddleButton)) {
        lastDrag_ = event->position();
        panning_ = true;
        panBy(dx, dy);
        return;
    }
    lastDrag_.reset();
    // A widget lying over the scene takes the hover away, even where a node is beneath it.
    if (isUncovered(event->globalPosition().toPoint())) {
        const Point at = viewPoint(event->position());
        hover(node(at), at);
    } else {
        hover(std::nullopt, std::nullopt);
    }
}

void HierarchySceneView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Releasing another button during a left drag keeps the last position, so the drag goes on
        // smoothly.
        if (!(event->buttons() & Qt::LeftButton)) lastDrag_.reset();
        // Panning lasts until both the right and middle buttons are up; the repaint then replaces
        // the coarser moving frame with a smooth one.
        if (panning_ && !(event->buttons() & (Qt::RightButton | Qt::MiddleButton))) {
            panning_ = false;
            QWidget::update();
        }
        return;
    }
    lastDrag_.reset();
    // This only schedules a paint. By the time it runs dragStart_ is empty, so the frame is no
    // longer drawn as a moving one.
    QWidget::update();
    // A press without movement is a click and selects the node at the place of the press; on an
    // empty spot onSelect is given no node. After a drag the overlay is rebuilt instead.
    if (dragStart_) {
        if (dragged_)
            drawConstraintLines();
        else if (onSelect)
            onSelect(node(*dragStart_));
    } else if (dragged_) {
        drawConstraintLines();
    }
    dragStart_.reset();
}

// ---- the context menu

void HierarchySceneView::contextMenuEvent(QContextMenuEvent* event) {
    const auto hit = node(viewPoint(event->pos()));
    if (!hit) return;
    // The node is selected before its menu is requested, so the selection changes even if no menu
    // comes back.
    if (onSelect) onSelect(*hit);
    if (!menuProvider) return;
    QMenu* menu = menuProvider(*hit);
    if (!menu) return;
    // The menu is the scene's to show and to let go once it closes.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // popup returns at once, which is why the menu is deleted from its own signal and not at the
    // end of this method.
    menu->popup(event->globalPos());
}

// ---- the wheel, pinches and rotations

void HierarchySceneView::wheelEvent(QWheelEvent* event) {
    // Devices that report pixel deltas pan the scene, or zoom it with Control held; notched wheels
    // always zoom.
    const bool precise = !event->pixelDelta().isNull();
    if (!precise || (event->modifiers() & Qt::ControlModifier)) {
        // A wheel mouse moves by notches of 120; a notch is one line.
        double dy = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
        // One notch becomes 8, a factor of exp(0.08) or about 1.083. The exponential makes a notch
        // back the exact inverse of a notch forward, short of the zoom limits.
        if (!precise) dy *= 8;
        zoom(std::exp(0.01 * dy), viewPoint(event->position()));
    } else {
        panBy(event->pixelDelta().x(), event->pixelDelta().y());
    }
    if (event->phase() == Qt::ScrollEnd) drawConstraintLines();
    event->accept();
}

bool HierarchySceneView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
            case Qt::ZoomNativeGesture:
                // The gesture's value is the change since the last event: 0.05 enlarges by 1.05
                // about the pointer.
                zoom(1 + gesture->value(), viewPoint(gesture->position()));
                return true;
            case Qt::RotateNativeGesture:
                stopMotion();
                // Degrees become radians with the sign turned, so a value of 90 changes the yaw by
                // about -1.57.
                camera_.yaw += gesture->value() * (-std::numbers::pi / 180);
                applyCamera();
                return true;
            case Qt::EndNativeGesture:
                // The zoom steps leave the overlay alone; it is rebuilt for the final scale once
                // the gesture ends.
                drawConstraintLines();
                return true;
            default:
                break;
        }
    }
    return QWidget::event(event);
}

// ---- keys

void HierarchySceneView::keyPressEvent(QKeyEvent* event) {
    // These keys are consumed even when no callback is set, so they do not travel on to the parent
    // widget.
    switch (event->key()) {
        case Qt::Key_Escape:
            if (onEscape) onEscape();
            return;
        case Qt::Key_Up:
            if (onStep) onStep(HierarchyStep::parent);
            return;
        case Qt::Key_Down:
            if (onStep) onStep(HierarchyStep::firstChild);
            return;
        case Qt::Key_Left:
            if (onStep) onStep(HierarchyStep::previousSibling);
            return;
        case Qt::Key_Right:
            if (onStep) onStep(HierarchyStep::nextSibling);
            return;
        default:
            break;
    }
    // The characters the key types without modifiers other than Shift.
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
        case Qt::Key_F:
            // Shift+F is left to the base class.
            if (shift) break;
            zoomToSelection();
            return;
        case Qt::Key_0:
            zoomToFit();
            return;
        case Qt::Key_Equal:
        case Qt::Key_Plus:
            zoom(1.25, true);
            // 1.25 and 0.8 are reciprocals, so zooming in and then out restores the scale unless a
            // limit was reached.
            return;
        case Qt::Key_Minus:
            zoom(0.8, true);
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

// ---- pointer tracking and the hover

void HierarchySceneView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    pointerInside_ = true;
}

void HierarchySceneView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    pointerInside_ = false;
    hover(std::nullopt, std::nullopt);
}

bool HierarchySceneView::isUncovered(QPoint global) const {
    QWidget* top = window();
    if (!top) return true;
    const QPoint inTop = top->mapFromGlobal(global);
    QWidget* hit = top->childAt(inTop);
    // childAt finds only children, so a point on the window's bare surface counts as hitting the
    // window itself.
    if (!hit && top->rect().contains(inTop)) hit = top;
    if (!hit) return false;
    // The scene's own child widgets do not count as covering it.
    return hit == this || isAncestorOf(hit);
}

void HierarchySceneView::hover(std::optional<std::int64_t> index, std::optional<Point> at) {
    // While the pointer stays on one node only the tooltip follows it; restyling and onHover are
    // kept for a change of node.
    if (index == hovered_) {
        if (!index || !at)
            hideTooltip();
        else
            refreshTooltip(*index, *at);
        return;
    }
    // Stored before restyle, which reads it to choose the hovered plane's border and highlight.
    hovered_ = index;
    restyle();
    if (onHover) onHover(index);
    if (index && at)
        refreshTooltip(*index, *at);
    else
        hideTooltip();
}

void HierarchySceneView::hideTooltip() {
    if (!tooltipShown_) return;
    tooltipShown_ = false;
    QWidget::update();
}

void HierarchySceneView::refreshTooltip(std::int64_t index, Point at) {
    const ViewNode* node = nodeOf(index);
    if (!node) {
        hideTooltip();
        return;
    }
    const Rect& f = node->frame;
    const std::string text = node->displayName() + "\n" + PropertyValue::format(f.origin.x) + ", " +
                             PropertyValue::format(f.origin.y) + "  " + PropertyValue::format(f.size.width) +
                             " \u00d7 " + PropertyValue::format(f.size.height);
    const QString shown = QString::fromStdString(text);
    const QFontMetricsF metrics(Theme::systemFont(11, QFont::Medium));
    double widest = 0;
    for (const auto& line : shown.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // Long names are held to 420 points so that the tooltip does not grow without bound.
    showTooltip(shown, std::min(widest, 420.0), at);
}

void HierarchySceneView::showTooltip(const QString& text, double width, Point at) {
    tooltipText_ = text;
    // Two lines of the 11-point face take 30 points where a point is a
    // pixel; at the desktop's own point size they may need more, and the
    // tooltip grows with them rather than cutting off the frame's line.
    const QFontMetricsF metrics(Theme::systemFont(11, QFont::Medium));
    const auto lines = std::max<qsizetype>(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);
    const double textHeight = std::max(30.0, std::ceil(metrics.lineSpacing() * double(lines)));
    // The text sits 8 points in from the left and 5 from the bottom. The frame adds 18 and 10 in
    // all, leaving equal margins on opposite sides.
    tooltipTextFrame_ = Rect(8, 5, width + 2, textHeight);
    const double w = width + 18, h = textHeight + 10;
    double x = at.x + 14;
    // Keeps 6 points free at the right: in a view 800 wide, a tooltip of 118 with the pointer at
    // 750 moves from 764 to 676.
    if (x > this->width() - w - 6) x = this->width() - w - 6;
    // Below the pointer, its top 12 points under it; above it near the
    // bottom edge.
    double y = at.y - 12 - h;
    // y is the tooltip's lower edge, counted upward. With the pointer at 30 and a height of 40 it
    // would be -22, so the tooltip goes above, at 46.
    if (y < 6) y = at.y + 16;
    tooltipFrame_ = Rect(x, y, w, h);
    tooltipShown_ = true;
    QWidget::update();
}

}  // namespace tolvane
