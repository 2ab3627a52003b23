#pragma once
// A view's connections to one device session at a time: following another
// session (or none) drops those of the last, and connects to the new one.
//
//   sessionWatch_.follow(session, [&](ModelWatch& watch, DeviceSession& s) {
//       watch.on(s.status().changed(), [this] { refresh(); });
//   });
#include <memory>

#include "common/MainQueueBridge.h"

namespace tolvane {

class DeviceSession;

class SessionWatch {
  public:
    explicit SessionWatch(QObject* owner) : watch_(owner) {}

    template <class Connect>
    void follow(const std::shared_ptr<DeviceSession>& session, Connect connect) {
        if (followed_.lock() == session) return;
        watch_.clear();
        followed_ = session;
        if (session) connect(watch_, *session);
    }

  private:
    ModelWatch watch_;
    std::weak_ptr<DeviceSession> followed_;
};

}  // namespace tolvane
