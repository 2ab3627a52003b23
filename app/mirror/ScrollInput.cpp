#include "mirror/ScrollInput.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <variant>

#include "appmodel/DeviceSession.h"
#include "engine/CrownTurning.h"
#include "engine/DeviceEngine.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"

namespace tolvane {

namespace {

ScrollRouting::Phase wheelPhase(Qt::ScrollPhase phase) {
    switch (phase) {
    case Qt::ScrollBegin: return ScrollRouting::Phase::began;
    case Qt::ScrollUpdate: return ScrollRouting::Phase::changed;
    case Qt::ScrollEnd: return ScrollRouting::Phase::ended;
    case Qt::ScrollMomentum: return ScrollRouting::Phase::momentum;
    case Qt::NoScrollPhase: break;
    }
    return ScrollRouting::Phase::none;
}

// Angle deltas count eighths of a degree, 120 to a wheel's click (a line).
constexpr double angleUnitsPerLine = 120;

}  // namespace

ScrollInput::ScrollInput(std::shared_ptr<DeviceSession> session, ScrollRouting::Host host, Submit submit,
                         QObject* parent)
    : QObject(parent) {
    std::shared_ptr<DeviceEngine> engine = session->engine;
    host.submit = [engine, submit = std::move(submit)](const ScrollRouting::Call& call) {
        if (!engine) return;
        submit([engine, call] {
            if (const auto* scroll = std::get_if<ScrollRouting::Scroll>(&call))
                engine->scroll(scroll->at, scroll->delta, scroll->phase);
            else if (const auto* magnify = std::get_if<ScrollRouting::Magnify>(&call))
                engine->magnify(magnify->at, magnify->scale, magnify->phase);
        });
    };
    QPointer<QObject> self(this);
    auto after = [self](double seconds, std::function<void()> work) {
        if (!self) return;
        QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), Qt::PreciseTimer, self.data(),
                           std::move(work));
    };
    routing_ = std::make_unique<ScrollRouting>(std::move(host), std::move(after));

    CrownTurns::Send send;
    if (dynamic_cast<CrownTurning*>(engine.get())) {
        // The turn waits on the device: off the main thread, holding the
        // engine, with its end brought back.
        send = [engine](double amount, std::function<void(std::exception_ptr)> done) {
            Task<>::detached(
                [engine, amount, done = std::move(done)] {
                    std::exception_ptr error;
                    try {
                        dynamic_cast<CrownTurning&>(*engine).turnCrown(amount);
                    } catch (...) {
                        error = std::current_exception();
                    }
                    MainQueue::post([done, error] { done(error); });
                },
                "tolvane.crown-turn");
        };
    }
    crown_ = std::make_unique<CrownTurns>(std::move(send));
}

ScrollInput::~ScrollInput() = default;

bool ScrollInput::wheelEvent(QWheelEvent* event) {
    ScrollRouting::Wheel wheel;
    wheel.phase = wheelPhase(event->phase());
    const QPoint pixels = event->pixelDelta();
    wheel.precise = !pixels.isNull();
    if (wheel.precise) {
        wheel.delta = Vector{double(pixels.x()), double(pixels.y())};
    } else {
        const QPoint angle = event->angleDelta();
        wheel.delta = Vector{angle.x() / angleUnitsPerLine, angle.y() / angleUnitsPerLine};
        wheel.scrollLines = std::max(1, QApplication::wheelScrollLines());
    }
    wheel.at = Point{event->position().x(), event->position().y()};
    wheel.control = event->modifiers().testFlag(Qt::ControlModifier);
    const bool taken = routing_->wheel(wheel) == ScrollRouting::Handling::handled;
    event->setAccepted(taken);
    return taken;
}

bool ScrollInput::nativeGestureEvent(QNativeGestureEvent* event) {
    ScrollRouting::Pinch pinch;
    switch (event->gestureType()) {
    case Qt::BeginNativeGesture: pinch.phase = ScrollRouting::Phase::began; break;
    case Qt::EndNativeGesture: pinch.phase = ScrollRouting::Phase::ended; break;
    case Qt::ZoomNativeGesture:
        pinch.phase = ScrollRouting::Phase::changed;
        pinch.magnification = event->value();
        break;
    default: event->ignore(); return false;
    }
    pinch.at = Point{event->position().x(), event->position().y()};
    pinch.control = event->modifiers().testFlag(Qt::ControlModifier);
    const bool taken = routing_->pinch(pinch) == ScrollRouting::Handling::handled;
    event->setAccepted(taken);
    return taken;
}

void ScrollInput::queueCrownTurn(double amount) {
    crown_->queue(amount);
}

}  // namespace tolvane
