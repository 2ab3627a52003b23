#pragma once
// The X display a window benchmark runs on (Debian's Xvfb, started with
// -displayfd as the window tests start it) and the Qt application on it,
// made once per program on first use; both end once every benchmark has
// run (bench::atEnd), before the program's static objects go.
#include <sys/resource.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "BenchRun.h"
#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "common/MainQueueBridge.h"

namespace tolvane::bench {

struct WindowedApplication {
    testing::TempDir folder;
    std::unique_ptr<testing::XvfbDisplay> display;
    std::unique_ptr<QApplication> application;
};

inline WindowedApplication& windowedApplication() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static WindowedApplication* app = [] {
        auto* made = new WindowedApplication;
        // Sets DISPLAY and QT_QPA_PLATFORM=xcb for the application.
        made->display = std::make_unique<testing::XvfbDisplay>(made->folder / "x", "1280x1024x24");
        made->application = std::make_unique<QApplication>(argc, argv);
        installMainQueueBridge();
        atEnd([made] {
            // Work the last benchmark left posted runs, and widgets it let
            // go are deleted, while all they reach still lives; work posted
            // from now on goes nowhere rather than to a dying application.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            MainQueue::resetForTesting();
            made->application.reset();
            made->display.reset();
            delete made;
        });
        return made;
    }();
    return *app;
}

// One update of a window: every widget that needed it painted, then the
// pixels put to the X server.
struct WindowUpdate {
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::time_point ended;
};

// How a window's updates showed a run of changes, made one a display period.
struct ShownChanges {
    std::size_t changes = 0;
    // Changes the user never saw in time: one the next change overtook
    // before any update began, one whose update ended more than a display
    // period after it, or one no update followed.
    std::size_t dropped = 0;
    std::size_t overtaken = 0;
    // Seconds from each change to the end of the update that showed it.
    std::vector<double> paint;
};

// A window that notes when each of its updates began and ended.
class UpdateTimedWindow : public QWidget {
  public:
    std::vector<WindowUpdate> updates;

  protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest) return QWidget::event(event);
        const auto began = std::chrono::steady_clock::now();
        const bool handled = QWidget::event(event);
        updates.push_back({began, std::chrono::steady_clock::now()});
        return handled;
    }
};

// CPU seconds, user and system, of the calling thread (RUSAGE_THREAD) or
// of the whole process (RUSAGE_SELF).
inline double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Makes a change once a display period for `run`, on the main thread as a
// gesture's events come (`change` is given its number, from 1), and gives
// when each was made.
inline std::vector<std::chrono::steady_clock::time_point> changeEachDisplayPeriod(
    std::chrono::nanoseconds run, std::chrono::nanoseconds displayPeriod,
    const std::function<void(int)>& change) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> changed;
    QEventLoop loop;
    const auto start = Clock::now();
    const auto end = start + run;
    int tick = 0;
    std::function<void()> step = [&] {
        if (Clock::now() >= end) {
            loop.quit();
            return;
        }
        ++tick;
        changed.push_back(Clock::now());
        change(tick);
        const auto next = start + displayPeriod * tick;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        QTimer::singleShot(std::max(wait, std::chrono::milliseconds(0)), Qt::PreciseTimer, &loop, step);
    };
    QTimer::singleShot(0, Qt::PreciseTimer, &loop, step);
    loop.exec();
    return changed;
}

// Each change (in time order) is shown by the first update (in time order)
// that began after it.
inline ShownChanges shownChanges(const std::vector<std::chrono::steady_clock::time_point>& changed,
                                 const std::vector<WindowUpdate>& updates,
                                 std::chrono::nanoseconds displayPeriod) {
    ShownChanges shown;
    std::size_t u = 0;
    for (std::size_t c = 0; c < changed.size(); ++c) {
        while (u < updates.size() && updates[u].began < changed[c]) ++u;
        ++shown.changes;
        if (u == updates.size()) {
            ++shown.dropped;
            continue;
        }
        if (c + 1 < changed.size() && changed[c + 1] <= updates[u].began) {
            ++shown.dropped;
            ++shown.overtaken;
            continue;
        }
        const auto took = updates[u].ended - changed[c];
        shown.paint.push_back(std::chrono::duration<double>(took).count());
        if (took > displayPeriod) ++shown.dropped;
    }
    return shown;
}

}  // namespace tolvane::bench
