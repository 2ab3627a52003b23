#pragma once
// Hands the framework's main queue to Qt's event loop, and brings the
// framework's change signals to views on the main thread.
//
//   installMainQueueBridge();            // once, after QApplication exists
//   ModelWatch watch(this);              // a view's member
//   watch.on(model->selectedUDID().changed(), [this] { update(); });
//
// A change told on any thread reaches the view on the main thread; once the
// view is gone (or the watch), nothing reaches it.
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/MainQueue.h"
#include "foundation/Signal.h"

namespace tolvane {

// MainQueue::post runs its work in Qt's loop from now on.
void installMainQueueBridge();

// Work on the main thread: at once when called there, else posted. Nothing
// runs once `guard` is gone. Make the guard on the main thread (a QPointer
// taken there and copied along): one made from a bare pointer on another
// thread may already point at a deleted object.
void onMainThread(const QPointer<QObject>& guard, std::function<void()> work);

// The connections one view holds to the model's signals.
class ModelWatch {
  public:
    explicit ModelWatch(QObject* owner) : owner_(owner) {}
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

    template <class... Args>
    void on(Signal<Args...>& signal, std::function<void()> changed) {
        QPointer<QObject> owner = owner_;
        auto shared = std::make_shared<std::function<void()>>(std::move(changed));
        connections_.push_back(
            signal.connect([owner, shared](const Args&...) { onMainThread(owner, [shared] { (*shared)(); }); }));
    }
    void clear() { connections_.clear(); }

  private:
    QPointer<QObject> owner_;
    std::vector<Connection> connections_;
};

}  // namespace tolvane
