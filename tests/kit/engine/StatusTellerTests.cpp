// An engine's status changes reach its listener in the order they were
// made, however the threads that made them are scheduled afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/StatusTeller.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

EngineStatus withMessage(EngineStatus::Phase phase, std::string message) {
    EngineStatus status = EngineStatus::idle();
    status.phase = phase;
    status.message = std::move(message);
    return status;
}

TEST(StatusTeller, AChangeToldAfterALaterOneIsDropped) {
    StatusTeller teller;
    std::vector<std::string> heard;
    teller.setCallback([&](const EngineStatus& status) { heard.push_back(status.message); });

    // A session's report is made first, the stop's after it; the stop is told first.
    const auto failed = teller.number(withMessage(EngineStatus::Phase::failed, "No device"));
    const auto stopped = teller.number(withMessage(EngineStatus::Phase::stopped, "Stopped"));
    teller.tell(stopped);
    teller.tell(failed);
    teller.tell(std::nullopt);
    EXPECT_EQ(heard, std::vector<std::string>{"Stopped"});

    // What comes after is told as before; a listener may make a change of its own.
    teller.setCallback([&](const EngineStatus& status) {
        heard.push_back(status.message);
        if (status.message == "Again") teller.tell(teller.number(withMessage(EngineStatus::Phase::idle, "Nested")));
    });
    teller.tell(teller.number(withMessage(EngineStatus::Phase::connecting, "Again")));
    EXPECT_EQ(heard, (std::vector<std::string>{"Stopped", "Again", "Nested"}));
}

TEST(StatusTeller, TheListenerEndsWithTheLastChangeMadeUnderTheEnginesLock) {
    // Threads change one status under a lock and tell it outside, as the engines do.
    for (int round = 0; round < 20; ++round) {
        StatusTeller teller;
        std::mutex engineLock;
        int made = 0;
        std::string current;
        std::string last;
        std::vector<int> order;
        teller.setCallback([&](const EngineStatus& status) {
            last = status.message;
            order.push_back(std::stoi(status.message));
        });
        std::vector<tolvane::testing::EndingThread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    std::optional<StatusTeller::Numbered> change;
                    {
                        std::lock_guard hold(engineLock);
                        current = std::to_string(++made);
                        change = teller.number(withMessage(EngineStatus::Phase::streaming, current));
                    }
                    std::this_thread::yield();
                    teller.tell(change);
                }
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(last, current);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
}

}  // namespace
}  // namespace tolvane
