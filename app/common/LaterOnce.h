#pragma once
// Work a widget runs later, once the event loop is back, however often it
// was asked for meanwhile: a burst of changes (a record's fields, a
// splitter's layout requests) costs one pass, and the pass never runs inside
// the handler of a member it may replace. The work is dropped with its owner.
//
//   LaterOnce rebuildLater_{this, [this] { rebuild(); }};
//   watch_.on(record.changed(), [this] { rebuildLater_.ask(); });
#include <functional>

class QObject;

namespace tolvane {

class LaterOnce {
  public:
    LaterOnce(QObject* owner, std::function<void()> work);
    LaterOnce(const LaterOnce&) = delete;
    LaterOnce& operator=(const LaterOnce&) = delete;

    // Queues the work unless it is queued already; main thread.
    void ask();
    bool pending() const { return pending_; }

  private:
    QObject* owner_;
    std::function<void()> work_;
    bool pending_ = false;
};

}  // namespace tolvane
