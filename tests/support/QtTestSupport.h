#pragma once
// What the window tests share: one QApplication for the test program, on
// Qt's offscreen platform, with the framework's main queue running in its
// loop, and waiting on a condition while Qt's events run.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QCursor>
#include <QtGui/QEnterEvent>
#include <QtWidgets/QApplication>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "Deadlines.h"
#include "common/MainQueueBridge.h"

namespace tolvane::testing {

inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* app = new QApplication(argc, argv);
        installMainQueueBridge();
        return app;
    }();
    return *application;
}

// Runs Qt's events (and the main queue's work) until `condition` holds or
// the time is up; gives whether it held.
inline bool runEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = waitLimit) {
    qtApplication();
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// waitUnless while Qt's events (and the main queue's work) run.
inline ::testing::AssertionResult runEventsUnless(const std::function<bool()>& wanted,
                                                  const std::string& contrary,
                                                  const std::function<bool()>& shows,
                                                  std::chrono::milliseconds limit = waitLimit) {
    qtApplication();
    return waitUnless(wanted, contrary, shows, limit,
                      [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

inline void runEvents() {
    qtApplication();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The pointer taken off `window`, beside its top left corner, and brought
// back onto the middle of `onto` in it, with the crossings the window system
// would tell it (the offscreen platform tells no window the pointer came or
// went).
inline void pointerOffAndOnto(QWidget* window, QWidget* onto) {
    QCursor::setPos(window->frameGeometry().topLeft() - QPoint(20, 20));
    QEvent left(QEvent::Leave);
    QApplication::sendEvent(window, &left);
    const QPoint back = onto->mapTo(window, onto->rect().center());
    QCursor::setPos(window->mapToGlobal(back));
    QEnterEvent came(back, back, window->mapToGlobal(back));
    QApplication::sendEvent(window, &came);
}

}  // namespace tolvane::testing
