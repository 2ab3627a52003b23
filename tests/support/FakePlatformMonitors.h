#pragma once
// Stand-ins for the machine's sleep and wake announcements and its network
// path, which tests can't make happen for real: the test posts the events,
// and the fakes deliver them the way the real monitors do (sleep and wake on
// a thread of their own, paths on the queue they were started with).
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/TolvaneError.h"
#include "platform/NetworkMonitor.h"
#include "platform/SleepWakeMonitor.h"
#include "Deadlines.h"

namespace tolvane::testing {

class FakeSleepWakeMonitor final : public SleepWakeMonitor {
public:
    // What the test sees of the fake after handing it over.
    struct Probe {
        std::atomic<int> starts{0};
        std::mutex lock;
        Handler handler;
        std::string failure;  // start() throws it when not empty
    };

    explicit FakeSleepWakeMonitor(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
    void start(Handler handler, LossHandler) override {
        ++probe_->starts;
        std::lock_guard guard(probe_->lock);
        if (!probe_->failure.empty()) throw TolvaneError(probe_->failure);
        probe_->handler = std::move(handler);
    }
    // Delivers the event from another thread, as the bus does.
    static void post(Probe& probe, Event event) {
        Handler handler;
        {
            std::lock_guard guard(probe.lock);
            handler = probe.handler;
        }
        if (!handler) throw std::logic_error("the monitor is not started");
        EndingThread([handler, event] { handler(event); }).join();
    }

private:
    std::shared_ptr<Probe> probe_;
};

class FakeNetworkMonitor final : public NetworkMonitor {
public:
    struct Probe {
        std::atomic<int> starts{0};
        std::mutex lock;
        DispatchQueue* queue = nullptr;
        Handler handler;
    };

    FakeNetworkMonitor(std::shared_ptr<Probe> probe, NetworkPath first) : probe_(std::move(probe)), first_(first) {}
    void start(DispatchQueue& queue, Handler handler) override {
        ++probe_->starts;
        std::lock_guard guard(probe_->lock);
        probe_->queue = &queue;
        probe_->handler = handler;
        queue.async([handler, first = first_] { handler(first); });
    }
    static void post(Probe& probe, const NetworkPath& path) {
        std::lock_guard guard(probe.lock);
        if (!probe.queue) throw std::logic_error("the monitor is not started");
        probe.queue->async([handler = probe.handler, path] { handler(path); });
    }

private:
    std::shared_ptr<Probe> probe_;
    NetworkPath first_;
};

}  // namespace tolvane::testing
