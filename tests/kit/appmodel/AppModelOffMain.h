#pragma once
// Runs a blocking operation of the app model on a thread of its own while
// the calling thread serves the main queue, as the app's main loop would;
// the operation's failure is rethrown on the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "foundation/MainQueue.h"
#include "Deadlines.h"

namespace tolvane::testing {

inline void runOffMain(const std::function<void()>& operation,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    EndingThread worker([&] {
        try {
            operation();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    const bool finished = MainQueue::runUntil([&] { return done.load(); }, timeout);
    worker.join();
    EXPECT_TRUE(finished) << "the operation didn't finish in time";
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tolvane::testing
