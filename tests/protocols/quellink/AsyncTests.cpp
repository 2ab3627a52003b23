#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "RunAwaitable.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink {
namespace {

using namespace std::chrono_literals;
using tolvane::testing::runAwaitable;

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
    EXPECT_FALSE(runAwaitable(withTimeout(sleepFor(10s), 20ms)));
    EXPECT_TRUE(runAwaitable(withTimeout(sleepFor(1ms), 10s)));
}

// An operation the cancel doesn't stop (its reply was already on the way)
// and that finishes after the limit.
Awaitable<int> answersDespiteTheCancelAfter(std::chrono::milliseconds wait) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    co_return 7;
}

TEST(WithTimeout, AResultTheOperationHadWhenTheLimitRanOutIsKept) {
    EXPECT_EQ(runAwaitable(withTimeout(answersDespiteTheCancelAfter(60ms), 5ms)), 7);
    auto finishing = []() -> Awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 60ms);
        co_await timer.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    };
    EXPECT_TRUE(runAwaitable(withTimeout(finishing(), 5ms)));
}

}  // namespace
}  // namespace tolvane::quellink
