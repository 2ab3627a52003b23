// The live hinge driver: a manual process clock fires its sixty-a-second
// steps one by one, the sends are recorded, and the confirmation of a
// settled motion is held open or let through by the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "LoggedErrors.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "foundation/Task.h"
#include "simulator/HingeDriver.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Slightly more than one interval, so each advance is one step.
constexpr auto oneStep = 16'666'667ns;

class HingeRig {
public:
    explicit HingeRig(double angle) {
        driver_ = HingeDriver::make(
            angle,
            [this](double sent) {
                std::unique_lock lock(mutex_);
                queues_.insert(DispatchQueue::currentLabel());
                if (failAt_ && sends_.size() + 1 == *failAt_) throw TolvaneError("the hinge service went away");
                sends_.push_back(sent);
            },
            [this](double angle, const std::function<bool()>& isCurrent) {
                std::unique_lock lock(mutex_);
                settled_.push_back(angle);
                ++settling_;
                changed_.notify_all();
                tolvane::testing::waitOn(changed_, lock, [&] { return !holdSettle_; });
                currentAtSettle_.push_back(isCurrent());
                --settling_;
            });
    }
    ~HingeRig() {
        letSettle();
        driver_->stop();
    }

    HingeDriver& operator*() const { return *driver_; }
    HingeDriver* operator->() const { return driver_.get(); }

    std::vector<double> sends() const {
        std::lock_guard lock(mutex_);
        return sends_;
    }
    std::vector<double> settled() const {
        std::lock_guard lock(mutex_);
        return settled_;
    }
    // The queues that sent.
    std::set<std::string> queues() const {
        std::lock_guard lock(mutex_);
        return queues_;
    }
    std::vector<bool> currentAtSettle() const {
        std::lock_guard lock(mutex_);
        return currentAtSettle_;
    }
    // The send numbered `n` (from 1) fails.
    void failSend(std::size_t n) {
        std::lock_guard lock(mutex_);
        failAt_ = n;
    }
    void holdSettle() {
        std::lock_guard lock(mutex_);
        holdSettle_ = true;
    }
    void letSettle() {
        std::lock_guard lock(mutex_);
        holdSettle_ = false;
        changed_.notify_all();
    }
    bool waitForSettling() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return settling_ > 0; });
    }

    // Moves the clock on by `by` once the timer sleeps on it, and waits for
    // that step's send (or for the motion to end without one).
    void step(std::chrono::nanoseconds by = oneStep) {
        const auto before = sends().size();
        ASSERT_TRUE(clock->waitForSleepers(1));
        clock->advance(by);
        ASSERT_TRUE(testing::waitUntil([&] { return sends().size() > before || !driver_->isMoving(); }));
    }
    // Steps until the motion ended; the number of steps taken.
    int runToRest() {
        int steps = 0;
        while (driver_->isAnimating() && steps < 1000) {
            step();
            ++steps;
        }
        return steps;
    }
    void waitForFirstSend() {
        ASSERT_TRUE(testing::waitUntil([&] { return !sends().empty() || !driver_->isMoving(); }));
    }

    testing::ScopedManualClock clock;  // made before the driver, which reads it

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<double> sends_, settled_;
    std::vector<bool> currentAtSettle_;
    std::set<std::string> queues_;
    std::optional<std::size_t> failAt_;
    bool holdSettle_ = false;
    int settling_ = 0;
    std::shared_ptr<HingeDriver> driver_;
};

TEST(HingeDriver, AFreshDriverIsIdleWhereItWasMade) {
    HingeRig hinge(130);
    EXPECT_EQ(hinge->sent(), 130);
    EXPECT_EQ(hinge->target(), 130);
    EXPECT_EQ(hinge->spring(), (HingeSpring{130, 0}));
    EXPECT_EQ(hinge->currentMove(), 0);
    EXPECT_FALSE(hinge->isMoving());
    EXPECT_FALSE(hinge->isAnimating());
    hinge->arrived();  // returns at once
    EXPECT_TRUE(hinge->isCurrent(0));
    EXPECT_TRUE(hinge.sends().empty());
}

TEST(HingeDriver, TargetsStayWithinTheHingesRange) {
    struct Case {
        double from, request;
        bool swing;
        double target;
    } cases[] = {
        {90, 200, true, 180}, {90, -5, true, 0}, {170, 190, false, 180}, {10, -0.0, false, 0}, {90, 180, true, 180},
    };
    for (const auto& c : cases) {
        HingeRig hinge(c.from);
        hinge->move(c.request, c.swing);
        EXPECT_EQ(hinge->target(), c.target) << c.from << " → " << c.request;
        hinge.waitForFirstSend();
        hinge.runToRest();
        hinge->arrived();
        EXPECT_EQ(hinge.sends().back(), c.target) << c.from << " → " << c.request;
        EXPECT_EQ(hinge->sent(), c.target);
    }
}

TEST(HingeDriver, OnlySmallFollowedMovesAreSentAtOnce) {
    struct Case {
        double from, to;
        bool swing, atOnce;
    } cases[] = {
        {90, 105, false, true},   // within the jump
        {90, 110, false, true},   // exactly the jump counts
        {90, 70, false, true},    // either way
        {90, 115, false, false},  // beyond it the hinge moves
        {0, 10, true, false},     // a swing always moves, however small
    };
    for (const auto& c : cases) {
        HingeRig hinge(c.from);
        const auto number = hinge->move(c.to, c.swing);
        EXPECT_EQ(number, 1);
        hinge.waitForFirstSend();
        if (c.atOnce) {
            ASSERT_EQ(hinge.sends(), std::vector<double>{c.to}) << c.from << " → " << c.to;
            ASSERT_FALSE(hinge->isAnimating());
            hinge->arrived();
            EXPECT_EQ(hinge.settled(), std::vector<double>{c.to});
            EXPECT_FALSE(hinge->isAnimating());
            EXPECT_FALSE(hinge->isMoving());
            EXPECT_EQ(hinge.clock->sleepers(), 0) << "no timer was started";
            EXPECT_EQ(hinge.queues(), std::set<std::string>{"tolvane.simulator.hinge"});
        } else {
            EXPECT_TRUE(hinge->isAnimating()) << c.from << " → " << c.to;
            ASSERT_EQ(hinge.sends().size(), 1u);
            EXPECT_NE(hinge.sends()[0], c.to);
            EXPECT_GT(hinge.runToRest(), 1);
            hinge->arrived();
            EXPECT_EQ(hinge.sends().back(), c.to);
            EXPECT_EQ(hinge.settled(), std::vector<double>{c.to});
        }
    }
}

TEST(HingeDriver, EachStepFollowsTheSpringAndCoversAtMostAFifth) {
    HingeRig hinge(0);
    hinge->move(180, true);
    hinge.waitForFirstSend();
    HingeSpring model{0, 0};
    model.advance(180, HingeSpring::interval, HingeSpring::swing, HingeSpring::rest);
    EXPECT_NEAR(hinge.sends().at(0), model.angle, 1e-6);

    hinge.step();  // one interval
    model.advance(180, 16'666'667e-9, HingeSpring::swing, HingeSpring::rest);
    EXPECT_NEAR(hinge.sends().at(1), model.angle, 1e-6);

    hinge.step(3s);  // a late timer still moves the spring by 0.05 s only
    model.advance(180, 0.05, HingeSpring::swing, HingeSpring::rest);
    EXPECT_NEAR(hinge.sends().at(2), model.angle, 1e-6);
    EXPECT_NEAR(hinge->spring().velocity, model.velocity, 1e-6);
    EXPECT_EQ(hinge.queues(), std::set<std::string>{"tolvane.simulator.hinge"});
}

TEST(HingeDriver, ARetargetKeepsTheOneTimerAndReleasesOnlyTheLatestMove) {
    HingeRig hinge(0);
    const auto first = hinge->move(120, true);
    hinge.waitForFirstSend();
    const auto second = hinge->move(60, true);
    EXPECT_EQ(second, first + 1);
    EXPECT_FALSE(hinge->isCurrent(first));
    EXPECT_TRUE(hinge->isCurrent(second));

    // One send per interval, never two.
    for (int i = 0; i < 5; ++i) {
        const auto before = hinge.sends().size();
        hinge.step();
        EXPECT_EQ(hinge.sends().size(), before + 1);
    }
    // The timer sleeps again just after its send: wait for it, then count.
    ASSERT_TRUE(hinge.clock->waitForSleepers(1));
    EXPECT_EQ(hinge.clock->sleepers(), 1);

    std::optional<std::int64_t> afterArrival;
    auto waiting = Task<>::spawn([&] {
        hinge->arrived();
        afterArrival = hinge->currentMove();
    });
    ASSERT_TRUE(testing::waitUntil([&] { return hinge->waiters() == 1; }));
    hinge.runToRest();
    tolvane::testing::within(waiting);
    EXPECT_EQ(afterArrival, second);
    EXPECT_NE(*afterArrival, first) << "the first caller sees it was replaced";
    EXPECT_EQ(hinge.sends().back(), 60);
    EXPECT_EQ(hinge.settled(), std::vector<double>{60});
}

TEST(HingeDriver, AConfirmationOfAReplacedMoveReleasesNobody) {
    HingeRig hinge(90);
    hinge.holdSettle();
    const auto first = hinge->move(100, false);
    ASSERT_TRUE(hinge.waitForSettling());
    auto waiting = Task<>::spawn([&] { hinge->arrived(); });
    ASSERT_TRUE(testing::waitUntil([&] { return hinge->waiters() == 1; }));

    const auto second = hinge->move(30, true);  // replaces it while it is being confirmed
    hinge.letSettle();
    ASSERT_TRUE(testing::waitUntil([&] { return hinge.currentAtSettle().size() == 1; }));
    EXPECT_EQ(hinge.currentAtSettle()[0], false) << "the check handed to the confirmation is for move " << first;
    EXPECT_FALSE(waiting.waitFor(100ms)) << "the old confirmation released the caller";
    EXPECT_TRUE(hinge->isMoving());

    hinge.runToRest();
    waiting.value();
    EXPECT_TRUE(hinge->isCurrent(second));
    EXPECT_EQ(hinge.currentAtSettle(), (std::vector<bool>{false, true}));
}

TEST(HingeDriver, AFailedSendGoesToEveryWaiter) {
    testing::LoggedInfo logged;
    HingeRig hinge(0);
    hinge.failSend(2);
    hinge->move(180, true);
    hinge.waitForFirstSend();
    const double accepted = hinge.sends().at(0);

    std::vector<Task<>> waiting;
    for (int i = 0; i < 2; ++i) waiting.push_back(Task<>::spawn([&] { hinge->arrived(); }));
    ASSERT_TRUE(testing::waitUntil([&] { return hinge->waiters() == 2; }));
    hinge.step();
    for (const auto& task : waiting)
        EXPECT_EQ(testing::plainFailure([&] { task.value(); }), "the hinge service went away");

    EXPECT_FALSE(hinge->isMoving());
    EXPECT_FALSE(hinge->isAnimating());
    EXPECT_EQ(hinge->sent(), accepted);
    EXPECT_EQ(hinge->target(), accepted);
    EXPECT_EQ(hinge->spring(), (HingeSpring{accepted, 0}));
    hinge->arrived();  // the failure went to the waiters, none is kept
    EXPECT_TRUE(hinge.settled().empty());
    EXPECT_EQ(logged.lines(), std::vector<std::string>{"simulator hinge: the hinge service went away"});
}

TEST(HingeDriver, AFailureWithNobodyWaitingGoesToTheNextCallerOnce) {
    HingeRig hinge(90);
    hinge.failSend(1);
    const auto number = hinge->move(100, false);
    ASSERT_TRUE(testing::waitUntil([&] { return !hinge->isMoving(); }));
    EXPECT_EQ(hinge->currentMove(), number) << "a failure is not a new move";
    EXPECT_EQ(hinge->target(), 90);
    EXPECT_EQ(testing::plainFailure([&] { hinge->arrived(); }), "the hinge service went away");
    hinge->arrived();

    // A new request drops a kept failure.
    HingeRig again(90);
    again.failSend(1);
    again->move(95, false);
    ASSERT_TRUE(testing::waitUntil([&] { return !again->isMoving(); }));
    again.failSend(0);
    again->move(98, false);
    again->arrived();
    EXPECT_EQ(again->sent(), 98);
}

TEST(HingeDriver, StopEndsTheMotionForGood) {
    HingeRig hinge(0);
    const auto number = hinge->move(180, true);
    hinge.waitForFirstSend();
    auto waiting = Task<>::spawn([&] { hinge->arrived(); });
    ASSERT_TRUE(testing::waitUntil([&] { return hinge->waiters() == 1; }));
    hinge->stop();
    tolvane::testing::within(waiting);  // released normally
    EXPECT_FALSE(hinge->isAnimating());
    EXPECT_FALSE(hinge->isCurrent(number));

    ASSERT_TRUE(testing::waitUntil([&] { return hinge.clock->sleepers() == 0; })) << "the timer still runs";
    const auto sent = hinge.sends().size();
    hinge.clock->advance(1s);
    EXPECT_EQ(hinge->move(10, false), number) << "a stopped driver takes no request";
    EXPECT_FALSE(hinge.clock->waitForSleepers(1, 50ms));
    EXPECT_EQ(hinge.sends().size(), sent);
    hinge->hold();
    EXPECT_FALSE(hinge->isMoving());
    hinge->arrived();
}

TEST(HingeDriver, HoldAndReset) {
    struct Case {
        const char* what;
        double resetTo;
        bool keepingSent;
        double expected;
    } cases[] = {
        {"the fold tool folded", 0, false, 0},
        {"the fold tool failed", 0, true, -1},  // -1: the last sent angle
        {"beyond the range", 240, false, 180},
    };
    for (const auto& c : cases) {
        HingeRig hinge(0);
        hinge->move(180, true);
        hinge.waitForFirstSend();
        hinge.step();
        const double sent = hinge->sent();
        auto waiting = Task<>::spawn([&] { hinge->arrived(); });
        ASSERT_TRUE(testing::waitUntil([&] { return hinge->waiters() == 1; }));

        hinge->hold();
        EXPECT_EQ(hinge->currentMove(), 2) << c.what;
        EXPECT_TRUE(hinge->isMoving());
        EXPECT_FALSE(hinge->isAnimating());
        const auto sendsWhenHeld = hinge.sends().size();
        hinge.clock->advance(1s);
        EXPECT_FALSE(waiting.waitFor(50ms)) << c.what << ": a hold keeps waiters waiting";

        EXPECT_EQ(hinge.sends().size(), sendsWhenHeld) << c.what << ": a held hinge takes no step";
        hinge->reset(c.resetTo, c.keepingSent);
        waiting.value();
        const double expected = c.expected < 0 ? sent : c.expected;
        EXPECT_EQ(hinge->currentMove(), 3) << c.what;
        EXPECT_FALSE(hinge->isMoving());
        EXPECT_EQ(hinge->sent(), expected) << c.what;
        EXPECT_EQ(hinge->target(), expected);
        EXPECT_EQ(hinge->spring(), (HingeSpring{expected, 0}));
        EXPECT_TRUE(testing::waitUntil([&] { return hinge.clock->sleepers() == 0; })) << c.what << ": the timer runs";
    }
}

}  // namespace
}  // namespace tolvane
