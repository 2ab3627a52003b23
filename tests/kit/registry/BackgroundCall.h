#pragma once
// A blocking call of the registry, run on a thread of its own while the
// test's thread serves the main queue. The thread is joined however the test
// ends: a failed ASSERT returns from the test at once, and a std::thread
// destroyed while it runs ends the whole process.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "foundation/MainQueue.h"

namespace tolvane::testing {

class BackgroundCall {
public:
    // `release` is what makes the call return when the test gives up early
    // (fail the answers it waits for, move the manual clock past its
    // deadline). It is tried again, with the main queue served in between,
    // until the call has returned.
    BackgroundCall(std::function<void()> call, std::function<void()> release)
        : release_(std::move(release)), thread_([this, call = std::move(call)] {
              call();
              done_ = true;
          }) {}

    ~BackgroundCall() {
        while (!done_) {
            release_();
            MainQueue::runUntil([this] { return done_.load(); }, std::chrono::milliseconds(100));
        }
        thread_.join();
    }

    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    bool done() const { return done_; }

private:
    std::function<void()> release_;
    std::atomic<bool> done_ = false;
    std::thread thread_;  // last: it starts once everything it reads is made
};

}  // namespace tolvane::testing
