#include "common/MainQueueBridge.h"

#include <QtCore/QCoreApplication>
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
        });
}

void onMainThread(QObject* guard, std::function<void()> work) {
    QPointer<QObject> alive = guard;
    if (MainQueue::isMainThread()) {
        if (alive) work();
        return;
    }
    MainQueue::post([alive, work = std::move(work)] {
        if (alive) work();
    });
}

}  // namespace tolvane
