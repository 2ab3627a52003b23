#pragma once
// A blocking call of the registry, run on a thread of its own while the
// test's thread serves the main queue. The thread is joined however the test
// ends: a failed ASSERT returns from the test at once, and a call that
// doesn't return by the deadline, released or not, fails the test and ends
// the process (the call still uses what the test owns).
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "foundation/MainQueue.h"
#include "Deadlines.h"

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
        const auto deadline = std::chrono::steady_clock::now() + waitLimit;
        while (!done_ && std::chrono::steady_clock::now() < deadline) {
            release_();
            MainQueue::runUntil([this] { return done_.load(); }, std::chrono::milliseconds(100));
        }
        thread_.join("the registry's call, released", done_ ? waitLimit : std::chrono::milliseconds(0));
    }

    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    bool done() const { return done_; }

private:
    std::function<void()> release_;
    std::atomic<bool> done_ = false;
    EndingThread thread_;  // last: it starts once everything it reads is made
};

}  // namespace tolvane::testing
