#include "LaterOnce.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <utility>

namespace tolvane {

LaterOnce::LaterOnce(QObject* owner, std::function<void()> work) : owner_(owner), work_(std::move(work)) {}

void LaterOnce::ask() {
    if (pending_) return;
    pending_ = true;
    // Queued on the owner, so a call still queued when the owner goes is
    // never delivered.
    QMetaObject::invokeMethod(
        owner_,
        [this] {
            pending_ = false;
            work_();
        },
        Qt::QueuedConnection);
}

}  // namespace tolvane
