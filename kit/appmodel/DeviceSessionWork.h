#pragma once
// What the device session's source files share: how a failure reads in log
// lines and to the user, and the way engine calls leave the main thread and
// bring their outcome back to it.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "appmodel/DeviceSession.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"

namespace tolvane {
namespace session_work {

// The failure's description for log lines (English).
std::string describe(const std::exception_ptr& error);
// The failure's text for the user.
std::string display(const std::exception_ptr& error);

}  // namespace session_work

template <class R>
void DeviceSession::offMain(std::function<R()> work, std::function<void(DeviceSession&, Outcome<R>)> done) {
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    Task<>::detached(
        [weak, work = std::move(work), done = std::move(done)] {
            Outcome<R> outcome;
            try {
                outcome.value.emplace(work());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            MainQueue::post([weak, done, outcome] {
                if (auto self = weak.lock()) done(*self, outcome);
            });
        },
        "tolvane.session.work");
}

}  // namespace tolvane
