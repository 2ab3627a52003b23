#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "CommandQueue.h"
#include "RunAwaitable.h"
#include "Deadlines.h"

namespace tolvane::bridge {
namespace {

using namespace std::chrono_literals;

using ::tolvane::testing::runOn;

TEST(CommandQueue, HoldsOneThousandAndTwentyFourCommandsInOrder) {
    auto [sender, receiver] = commandQueue();
    for (std::uint32_t i = 0; i < commandQueueCapacity; ++i)
        ASSERT_EQ(sender.trySend(command::Key{i, true}), SendResult::Queued);
    EXPECT_EQ(sender.trySend(command::Key{9999, true}), SendResult::FullOrClosed);
    for (std::uint32_t i = 0; i < commandQueueCapacity; ++i) {
        auto command = receiver.tryReceive();
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(std::get<command::Key>(*command).usage, i);
    }
    EXPECT_FALSE(receiver.tryReceive().has_value());
    EXPECT_FALSE(receiver.isClosed());
}

TEST(CommandQueue, TagsAreTheAlternativesPlaces) {
    EXPECT_EQ(Command(command::Touch{}).index(), 0u);
    EXPECT_EQ(Command(command::Button{}).index(), 1u);
    EXPECT_EQ(Command(command::Key{}).index(), 2u);
    EXPECT_EQ(Command(command::Request{}).index(), 5u);
    EXPECT_EQ(Command(command::KeyFrame{}).index(), 6u);
    EXPECT_EQ(Command(command::ProfileChange{}).index(), 7u);
}

TEST(CommandQueue, EitherEndGoingAwayClosesIt) {
    {
        auto [sender, receiver] = commandQueue();
        { auto gone = std::move(receiver); }
        EXPECT_EQ(sender.trySend(command::KeyFrame{}), SendResult::FullOrClosed);
    }
    {
        auto [sender, receiver] = commandQueue();
        sender.trySend(command::KeyFrame{});
        { auto gone = std::move(sender); }
        // What was queued is still received; then the queue reads as closed.
        EXPECT_FALSE(receiver.isClosed());
        EXPECT_TRUE(receiver.tryReceive().has_value());
        EXPECT_TRUE(receiver.isClosed());
        asio::io_context io;
        EXPECT_EQ(runOn(io, receiver.receive()), std::nullopt);
    }
}

TEST(CommandQueue, AReceiverWaitingOnItsRuntimeWakesForAnotherThreadsCommand) {
    auto [sender, receiver] = commandQueue();
    asio::io_context io;
    tolvane::testing::EndingThread other([&sender = sender] {
        // Whether it lands before or during the wait, it must arrive.
        sender.trySend(command::Request{5, "{}"});
    });
    auto command = runOn(io, receiver.receive());
    other.join();
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(std::get<command::Request>(*command).id, 5u);
}

TEST(CommandQueue, AReceiveThatTimedOutTakesNothingAndLeavesNoStaleWaiter) {
    auto [sender, receiver] = commandQueue();
    asio::io_context io;
    auto timedOut = runOn(io, quellink::withTimeout(receiver.receive(), 10ms));
    EXPECT_FALSE(timedOut.has_value());
    sender.trySend(command::Key{1, false});
    sender.trySend(command::Key{2, false});
    auto first = runOn(io, receiver.receive());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::get<command::Key>(*first).usage, 1u);
    EXPECT_EQ(std::get<command::Key>(*receiver.tryReceive()).usage, 2u);
}

TEST(CommandQueue, ManySendersAndACancelledReceiverLoseNothingAndKeepEachSendersOrder) {
    auto [sender, receiver] = commandQueue(16);
    constexpr std::uint32_t senders = 4;
    constexpr std::uint32_t each = 3000;
    std::vector<tolvane::testing::EndingThread> threads;
    for (std::uint32_t s = 0; s < senders; ++s) {
        threads.emplace_back([&sender = sender, s] {
            for (std::uint32_t i = 0; i < each; ++i)
                while (sender.trySend(command::Button{s, i, true}) != SendResult::Queued) std::this_thread::yield();
        });
    }
    asio::io_context io;
    std::vector<std::uint32_t> next(senders, 0);
    std::uint32_t received = 0;
    std::uint32_t timedOut = 0;
    bool inOrder = true;
    auto drain = [&]() -> quellink::Awaitable<void> {
        while (received < senders * each) {
            // A short limit makes many receives lose to the timer midway.
            auto command = co_await quellink::withTimeout(receiver.receive(), std::chrono::microseconds(50));
            if (!command) {
                ++timedOut;
                continue;
            }
            auto button = std::get<command::Button>(**command);
            inOrder = inOrder && button.usage == next[button.usagePage];
            next[button.usagePage] = button.usage + 1;
            ++received;
        }
    };
    bool done = false;
    asio::co_spawn(io, drain(), [&](std::exception_ptr error) {
        done = true;
        if (error) std::rethrow_exception(error);
    });
    io.run_for(60s);
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(received, senders * each);
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(receiver.tryReceive().has_value());
}

TEST(CommandQueue, AReceiveWokenTogetherWithAStopThatWinsTakesNothing) {
    auto [sender, receiver] = commandQueue();
    auto [stopSender, stop] = stopSignal();
    asio::io_context io;
    std::optional<std::variant<std::optional<Command>, std::monostate>> outcome;
    auto race = [&]() -> quellink::Awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        outcome = co_await (receiver.receive() || stop.wait());
    };
    asio::co_spawn(io, race(), asio::detached);
    io.poll();  // both branches are parked now
    // Both wake-ups are queued before either branch runs again.
    stopSender.fire();
    sender.trySend(command::Key{42, true});
    io.run_for(30s);
    ASSERT_TRUE(outcome.has_value());
    if (outcome->index() == 1) {
        auto left = receiver.tryReceive();
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(std::get<command::Key>(*left).usage, 42u);
    } else {
        ASSERT_TRUE(std::get<0>(*outcome).has_value());
        EXPECT_FALSE(receiver.tryReceive().has_value());
    }
}

TEST(StopSignal, FiresForEveryWaiterAndWhenItsSenderIsDropped) {
    for (bool drop : {false, true}) {
        auto [sender, receiver] = stopSignal();
        asio::io_context io;
        int woken = 0;
        auto waitOnce = [&, receiver = receiver]() mutable -> quellink::Awaitable<void> {
            co_await receiver.wait();
            ++woken;
        };
        asio::co_spawn(io, waitOnce(), asio::detached);
        asio::co_spawn(io, waitOnce(), asio::detached);
        io.poll();
        EXPECT_EQ(woken, 0);
        tolvane::testing::EndingThread other([&sender = sender, drop] {
            if (drop) {
                auto gone = std::move(sender);
            } else {
                sender.fire();
            }
        });
        io.run_for(30s);
        other.join();
        EXPECT_EQ(woken, 2) << drop;
        EXPECT_TRUE(receiver.fired());
    }
}

TEST(DoneChannel, ReleasesTheWaiterOnSendOrWhenTheSenderVanishes) {
    {
        auto [sender, receiver] = doneChannel();
        EXPECT_FALSE(receiver.waitFor(1ms));
        tolvane::testing::EndingThread other([&sender = sender] { sender.send(); });
        EXPECT_TRUE(receiver.waitFor(30s));
        other.join();
    }
    {
        auto [sender, receiver] = doneChannel();
        tolvane::testing::EndingThread other([s = std::move(sender)]() mutable { auto gone = std::move(s); });
        EXPECT_TRUE(receiver.waitFor(30s));
        other.join();
    }
}

}  // namespace
}  // namespace tolvane::bridge
