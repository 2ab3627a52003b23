#include "mirror/PointerInput.h"

#include <QtCore/QPointer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>

#include "appmodel/DeviceSession.h"
#include "engine/DeviceEngine.h"
#include "mirror/DeviceFrameOverlay.h"
#include "mirror/DeviceScreenPainter.h"
#include "mirror/DeviceScreenTile.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/FoldedDevice.h"
#include "mirror/MirrorInputMethod.h"
#include "mirror/ScreenGeometry.h"
#include "mirror/ScrollInput.h"

namespace tolvane {

PointerInput::PointerInput(DeviceScreenView& view, DeviceScreenPainter& painter, Submit submit)
    : QObject(&view), view_(view), painter_(painter), session_(view.session()), submit_(std::move(submit)),
      drag_(view) {
    // Wheels and touchpads scroll and pinch on the device, turn the
    // drawn crown, or move the mirror in its window.
    QPointer<PointerInput> self(this);
    ScrollRouting::Host host;
    host.normalizedPoint = [self](Point at, bool clamped) -> std::optional<NormalizedPoint> {
        if (!self) return std::nullopt;
        return self->normalizedPoint(QPointF(at.x, at.y), clamped);
    };
    host.screenSize = [self] { return self ? self->view_.screenRect().size : Size(); };
    host.pictureTurns = [self]() -> std::int64_t {
        return self ? self->view_.geometry().pictureTurns(self->view_.effectiveTurns()) : 0;
    };
    host.canPan = [self] { return self && self->drag_.canPan(); };
    host.inTile = [self] { return self && self->view_.tile(); };
    host.selectTile = [self] {
        if (auto* tile = self ? self->view_.tile() : nullptr) tile->select();
    };
    host.turning = [self] { return self && self->view_.isTurning(); };
    host.turnCrown = [self](Point at, double amount) {
        return self && self->view_.frameOverlay().turnCrown(at, amount);
    };
    scrollInput_ = new ScrollInput(
        session_, std::move(host),
        [self](std::function<void()> action) {
            if (self) self->submit_(std::move(action));
        },
        this);
}

PointerInput::~PointerInput() = default;

std::optional<Point> PointerInput::flatPoint(QPointF at) const {
    const Point point{at.x(), at.y()};
    const FoldedDevice& folded = view_.foldedDevice();
    return folded.isActive() ? folded.flatPoint(point) : std::optional<Point>(point);
}

std::optional<NormalizedPoint> PointerInput::normalizedPoint(QPointF at, bool clamped) const {
    // On the folded drawing the point seen is found on the flat device; a
    // drag that leaves the halves goes on where the pointer is.
    auto point = flatPoint(at);
    if (!point) {
        if (!clamped) return std::nullopt;
        point = Point{at.x(), at.y()};
    }
    return ScreenGeometry::screenPoint(*point, view_.screenRect(),
                                       view_.geometry().pictureTurns(view_.effectiveTurns()), clamped);
}

std::optional<NormalizedPoint> PointerInput::edgePoint(QPointF at) const {
    const auto point = flatPoint(at);
    if (!point) return std::nullopt;
    // Where the bezel above the screen moves what shows it (a canvas's tile,
    // a zoomed mirror), a press there still does; elsewhere it would be
    // dropped, and starts a swipe down from the top instead.
    return ScreenGeometry::edgePoint(*point, view_.screenRect(), view_.geometry().pictureTurns(view_.effectiveTurns()),
                                     !drag_.canPan());
}

void PointerInput::submitTouch(TouchPhase phase, NormalizedPoint at, double time) {
    auto engine = session_->engine;
    if (!engine) return;
    submit_([engine, phase, at, time] { engine->touch(phase, at, time); });
}

void PointerInput::mousePressEvent(QMouseEvent* event) {
    view_.setFocus(Qt::MouseFocusReason);
    if (auto* tile = view_.tile()) tile->select();
    // A click goes after the text composed so far.
    view_.inputMethod()->finishComposition();
    // The screen is on its way elsewhere: no press lands while it turns.
    if (view_.isTurning()) {
        touchStartedInside_ = false;
        return;
    }
    if (event->button() == Qt::RightButton) {
        longPress(event);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Ctrl stands for Command: a Ctrl-press moves the mirror when it can.
    if (drag_.canPan() && event->modifiers().testFlag(Qt::ControlModifier)) {
        touchStartedInside_ = false;
        drag_.begin(event);
        return;
    }
    // A drawn hardware button takes the press before the screen.
    if (const auto at = flatPoint(event->position()); at && view_.frameOverlay().pressAt(*at)) {
        touchStartedInside_ = false;
        return;
    }
    auto point = normalizedPoint(event->position(), false);
    if (!point) point = edgePoint(event->position());
    if (!point) {
        touchStartedInside_ = false;
        if (drag_.canPan()) drag_.begin(event);
        return;
    }
    touchStartedInside_ = true;
    submitTouch(TouchPhase::began, *point, double(event->timestamp()) / 1000);
    painter_.showTapMark(event->position(), false);
}

void PointerInput::mouseMoveEvent(QMouseEvent* event) {
    DeviceFrameOverlay& overlay = view_.frameOverlay();
    const auto at = flatPoint(event->position());
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        if (event->buttons() == Qt::NoButton) overlay.hoverAt(at);
        return;
    }
    if (overlay.isPressing()) {
        overlay.dragPressTo(at);
        return;
    }
    if (drag_.move(event)) return;
    if (!touchStartedInside_) return;
    // Beyond the screen the touch goes on, pinned to the nearest edge.
    const auto point = normalizedPoint(event->position(), true);
    if (!point) return;
    submitTouch(TouchPhase::moved, *point, double(event->timestamp()) / 1000);
    painter_.showTapMark(event->position(), true);
}

void PointerInput::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    DeviceFrameOverlay& overlay = view_.frameOverlay();
    if (overlay.isPressing()) {
        overlay.releasePress();
        return;
    }
    if (drag_.finish()) return;
    if (!touchStartedInside_) return;
    const auto point = normalizedPoint(event->position(), true);
    if (!point) return;
    touchStartedInside_ = false;
    submitTouch(TouchPhase::ended, *point, double(event->timestamp()) / 1000);
}

bool PointerInput::contextMenuEvent(QContextMenuEvent* event) {
    auto* tile = view_.tile();
    if (!tile) return false;
    // On the screen a right click is the device's long press; around it,
    // the tile's menu.
    if (!view_.isTurning() && !normalizedPoint(QPointF(event->pos()), false)) tile->showMenu(event->globalPos());
    event->accept();
    return true;
}

void PointerInput::leaveEvent() {
    view_.frameOverlay().hoverAt(std::nullopt);
}

bool PointerInput::wheelEvent(QWheelEvent* event) {
    return scrollInput_->wheelEvent(event);
}

bool PointerInput::nativeGestureEvent(QNativeGestureEvent* event) {
    return scrollInput_->nativeGestureEvent(event);
}

void PointerInput::longPress(QMouseEvent* event) {
    const auto point = normalizedPoint(event->position(), false);
    if (!point) return;
    painter_.showTapMark(event->position(), false);
    std::weak_ptr<DeviceSession> weak = session_;
    const NormalizedPoint at = *point;
    submit_([weak, at] {
        auto session = weak.lock();
        if (!session) return;
        session->clearActionWarning();
        session->perform("long press", std::nullopt, session->engine,
                         [at](DeviceEngine& engine) { engine.longPress(at, 0.8); });
    });
}

}  // namespace tolvane
