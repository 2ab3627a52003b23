/*
 * Runs withTimeout over awaitables that finish, fail or outlast their limit, and checks that each
 * outcome is told apart and comes without needless waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "RunAwaitable.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink {
namespace {

using namespace std::chrono_literals;
using tolvane::testing::runAwaitable;

// Sleeps before throwing, so the failure comes while withTimeout is already waiting.
Awaitable<int> failsAfter(std::chrono::milliseconds wait) {
    co_await sleepFor(wait);
    throw std::runtime_error("refused");
}

Awaitable<int> answersAfter(std::chrono::milliseconds wait) {
    co_await sleepFor(wait);
    co_return 7;
}

TEST(WithTimeout, GivesTheResultTheTimeOutOrTheFailureAtOnce) {
    EXPECT_EQ(runAwaitable(withTimeout(answersAfter(1ms), 10s)), 7);
    EXPECT_EQ(runAwaitable(withTimeout(answersAfter(10s), 20ms)), std::nullopt);

    auto started = std::chrono::steady_clock::now();
    // The failure is due after 1 ms and the limit after 10 s; staying under 5 s proves that the
    // exception ended the wait.
    EXPECT_THROW(runAwaitable(withTimeout(failsAfter(1ms), 10s)), std::runtime_error);
    // A failure is not waited out as a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    auto failing = []() -> Awaitable<void> {
        co_await sleepFor(1ms);
        throw std::runtime_error("refused");
    };
    started = std::chrono::steady_clock::now();
    EXPECT_THROW(runAwaitable(withTimeout(failing(), 10s)), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // With no value to give, the result is a bool: false for a time-out, true for finishing.
    EXPECT_FALSE(runAwaitable(withTimeout(sleepFor(10s), 20ms)));
    EXPECT_TRUE(runAwaitable(withTimeout(sleepFor(1ms), 10s)));
}

}  // namespace
}  // namespace tolvane::quellink
