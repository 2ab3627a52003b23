/*
 * Checks that callers naming the same device run their bodies one after another in arrival order,
 * that a caller for another device isn't held up, and that a body which throws still passes its
 * turn on. Callers that have to overlap run on threads of their own, and their bodies block until
 * the test releases them by name. The tests wait for the caller count to rise before they go on,
 * so the arrival order doesn't hang on how threads are scheduled.
 */
#include "typing/TypingTurns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// Bodies that record when they start and end, and that hold their turn
// until the test lets them go.
class TurnBodies {
public:
    std::function<void()> body(std::string name) {
        // The body keeps a pointer to this object, so the object has to outlive the threads that
        // run it.
        return [this, name] {
            std::unique_lock guard(mutex_);
            events_.push_back(name + "+");
            changed_.notify_all();
            // Released names stay in the set, so a body whose name was released before it ran
            // passes straight through.
            waitOn(changed_, guard, [&] { return released_.count(name) > 0; });
            events_.push_back(name + "-");
            // The end is recorded before the throw, so a failing body leaves both of its events
            // too.
            if (name.find("fails") != std::string::npos) throw std::runtime_error(name);
        };
    }
    void release(const std::string& name) {
        std::lock_guard guard(mutex_);
        released_.insert(name);
        changed_.notify_all();
    }
    bool started(const std::string& name) {
        std::unique_lock guard(mutex_);
        // Gives false after 10 s, so a turn that never comes fails the test instead of hanging it.
        return changed_.wait_for(guard, 10s, [&] {
            return std::find(events_.begin(), events_.end(), name + "+") != events_.end();
        });
    }
    std::vector<std::string> events() {
        std::lock_guard guard(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> released_;
    std::vector<std::string> events_;
};

TEST(TypingTurns, CallersForOneDeviceRunOneAtATimeInArrivalOrder) {
    TypingTurns turns;
    TurnBodies bodies;
    std::vector<EndingThread> callers;
    std::vector<std::string> names{"first", "second", "third"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        callers.emplace_back([&, i] { turns.inTurn("PHONE", bodies.body(names[i])); });
        // The next caller comes once this one holds its place in the line.
        ASSERT_TRUE(waitUntil([&] { return turns.callers("PHONE") == i + 1; }, 10s));
    }
    // Another device doesn't wait for this one.
    turns.inTurn("OTHER", [] {});

    ASSERT_TRUE(bodies.started("first"));
    bodies.release("first");
    ASSERT_TRUE(bodies.started("second"));
    bodies.release("second");
    ASSERT_TRUE(bodies.started("third"));
    bodies.release("third");
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(bodies.events(), (std::vector<std::string>{"first+", "first-", "second+", "second-", "third+", "third-"}));
    EXPECT_EQ(turns.callers("PHONE"), 0u);
}

TEST(TypingTurns, AFailingBodyStillEndsItsTurn) {
    TypingTurns turns;
    TurnBodies bodies;
    std::exception_ptr failure;
    EndingThread failing([&] {
        try {
            turns.inTurn("PHONE", bodies.body("fails"));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    ASSERT_TRUE(bodies.started("fails"));
    EndingThread next([&] { turns.inTurn("PHONE", bodies.body("next")); });
    ASSERT_TRUE(waitUntil([&] { return turns.callers("PHONE") == 2; }, 10s));
    bodies.release("fails");
    ASSERT_TRUE(bodies.started("next"));
    bodies.release("next");
    failing.join();
    next.join();
    // Read only after the join, once the thread that writes it has ended.
    EXPECT_TRUE(failure);
    EXPECT_EQ(turns.callers("PHONE"), 0u);

    // Alone, too: the failure reaches the caller and nothing is left behind.
    bodies.release("fails again");
    // This body runs on the test's own thread, so nobody could release it once it had started.
    EXPECT_THROW(turns.inTurn("PHONE", bodies.body("fails again")), std::runtime_error);
    EXPECT_EQ(turns.callers("PHONE"), 0u);
}

}  // namespace
}  // namespace tolvane::testing
