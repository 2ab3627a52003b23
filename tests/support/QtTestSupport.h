#pragma once
// What the window tests share: one QApplication for the test program, on
// Qt's offscreen platform, with the framework's main queue running in its
// loop, and waiting on a condition while Qt's events run.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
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

}  // namespace tolvane::testing
