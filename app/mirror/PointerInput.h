#pragma once
// The mirror view's pointer: presses, drags and releases on the screen
// become touches (a right click a long press), each with a fading mark; a
// press on a drawn hardware button presses the button; a Ctrl-press, or a
// press around the screen where the mirror can move, moves it (MirrorDrag);
// the wheel, the touchpad and pinches go through ScrollInput. Points of the
// view are found on the flat device first when it is drawn folded. Every
// touch goes out in its turn through `submit` (the view's ordered input).
//
// Made and owned by the view, which forwards its pointer events:
//
//   pointer_ = new PointerInput(*this, *painter_, [this](auto action) { submit(std::move(action)); });
//   void DeviceScreenView::mousePressEvent(QMouseEvent* event) { pointer_->mousePressEvent(event); }
#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <functional>
#include <memory>
#include <optional>

#include "engine/InputEvents.h"
#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"
#include "mirror/MirrorDrag.h"

class QContextMenuEvent;
class QMouseEvent;
class QNativeGestureEvent;
class QWheelEvent;

namespace tolvane {

class DeviceScreenPainter;
class DeviceScreenView;
class DeviceSession;
class ScrollInput;

class PointerInput : public QObject {
    Q_OBJECT
  public:
    using Submit = std::function<void(std::function<void()> action)>;

    PointerInput(DeviceScreenView& view, DeviceScreenPainter& painter, Submit submit);
    ~PointerInput() override;

    void mousePressEvent(QMouseEvent* event);
    void mouseMoveEvent(QMouseEvent* event);
    void mouseReleaseEvent(QMouseEvent* event);
    // False, the event untouched, when the view has no tile (the view's own
    // handling goes on).
    bool contextMenuEvent(QContextMenuEvent* event);
    void leaveEvent();
    // True when taken (see ScrollInput).
    bool wheelEvent(QWheelEvent* event);
    bool nativeGestureEvent(QNativeGestureEvent* event);

    // The point of the flat device under a point of the view: itself
    // unless the device is drawn folded; none off the folded halves.
    std::optional<Point> flatPoint(QPointF at) const;
    // The point of the screen under a point of the view, or, `clamped`,
    // the nearest point of the screen; none off the screen.
    std::optional<NormalizedPoint> normalizedPoint(QPointF at, bool clamped) const;
    // The point on the screen's lower edge for a press in the strip just
    // below it; none elsewhere.
    std::optional<NormalizedPoint> edgePoint(QPointF at) const;

    ScrollInput& scrollInput() const { return *scrollInput_; }
    const MirrorDrag& drag() const { return drag_; }

  private:
    void submitTouch(TouchPhase phase, NormalizedPoint at, double time);
    void longPress(QMouseEvent* event);

    DeviceScreenView& view_;
    DeviceScreenPainter& painter_;
    std::shared_ptr<DeviceSession> session_;
    Submit submit_;
    ScrollInput* scrollInput_ = nullptr;
    MirrorDrag drag_;
    bool touchStartedInside_ = false;
};

}  // namespace tolvane
