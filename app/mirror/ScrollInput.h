#pragma once
// The mirror view's scroll wheel, touchpad scrolling and pinch: Qt's wheel
// and native gesture events routed by ScrollRouting to the session's
// engine (through the view's ordered input), to the drawn crown, or on to
// the view around the mirror; and the crown's turns sent to the engine
// one after another. A touchpad's scroll comes with pixel deltas, a
// wheel's with angle deltas; Ctrl and the wheel pinch where the desktop
// delivers no pinch gesture.
//
// Owned by the mirror view, which answers the routing's questions:
//
//   input = new ScrollInput(session, host, [this](auto action) { submit(std::move(action)); }, this);
//   overlay->onCrownTurn = [input = QPointer(input)](double amount) { if (input) input->queueCrownTurn(amount); };
//   void wheelEvent(QWheelEvent* e) override { input->wheelEvent(e); }
//   bool event(QEvent* e) override {
//       if (e->type() == QEvent::NativeGesture && input->nativeGestureEvent(static_cast<QNativeGestureEvent*>(e)))
//           return true;
//       return QWidget::event(e);
//   }
#include <QtCore/QObject>
#include <functional>
#include <memory>

#include "mirror/CrownTurns.h"
#include "mirror/ScrollRouting.h"

class QNativeGestureEvent;
class QWheelEvent;

namespace tolvane {

class DeviceSession;

class ScrollInput : public QObject {
    Q_OBJECT
  public:
    using Submit = std::function<void(std::function<void()> action)>;

    // `host` without its submit, which this fills: engine calls go to
    // `submit` as actions on the session's engine.
    ScrollInput(std::shared_ptr<DeviceSession> session, ScrollRouting::Host host, Submit submit,
                QObject* parent = nullptr);
    ~ScrollInput() override;

    // Routes the event, and accepts it unless it goes on to the view around
    // the mirror; true when accepted.
    bool wheelEvent(QWheelEvent* event);
    // The same for a pinch's begin, steps and end; other gestures are left
    // alone (false, not accepted).
    bool nativeGestureEvent(QNativeGestureEvent* event);
    // The drawn crown's turn: sent when the previous one is done.
    void queueCrownTurn(double amount);

    const ScrollRouting& routing() const { return *routing_; }
    const CrownTurns& crown() const { return *crown_; }

  private:
    std::unique_ptr<ScrollRouting> routing_;
    std::unique_ptr<CrownTurns> crown_;
};

}  // namespace tolvane
