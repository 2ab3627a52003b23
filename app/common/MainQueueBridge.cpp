#include "common/MainQueueBridge.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

namespace tolvane {

void installMainQueueBridge() {
    MainQueue::installPoster(
        [](std::function<void()> work) {
            auto* app = QCoreApplication::instance();
            if (!app) return;
            QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
        },
        [] {
            auto* app = QCoreApplication::instance();
            return app && QThread::currentThread() == app->thread();
        },
        // Only the main queue's own work, none of the windows' events: a
        // wait that runs it (the model's end, waiting for its jobs) does not
        // re-enter the views.
        [] {
            if (auto* app = QCoreApplication::instance()) QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
        });
}

void onMainThread(const QPointer<QObject>& guard, std::function<void()> work) {
    if (MainQueue::isMainThread()) {
        if (guard) work();
        return;
    }
    MainQueue::post([guard, work = std::move(work)] {
        if (guard) work();
    });
}

}  // namespace tolvane
