// The ordered input of a mirror view, on a clock the test moves: input goes
// out at once when nothing is typed, waits behind a text being typed and is
// replayed after it with its spacing (gaps at most 5 seconds), texts queued
// together are typed as one, and a failed text is reported and doesn't drop
// what waits behind it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mirror/OrderedDeviceInput.h"

using namespace tolvane;

namespace {

// A clock of its own, the timers waiting on it, and a device that records
// what reaches it and when; typing ends when the test says.
struct InputRig {
    double now = 100;
    struct Timer {
        double due;
        std::function<void()> work;
    };
    std::vector<Timer> timers;
    std::vector<std::string> device;  // what arrived, with the time: "tap@100"
    std::vector<std::function<void(std::exception_ptr)>> typing;
    std::vector<std::string> failures;
    std::shared_ptr<OrderedDeviceInput> input;

    InputRig() {
        input = std::make_shared<OrderedDeviceInput>(
            [this](const std::string& text, std::function<void(std::exception_ptr)> done) {
                device.push_back("type " + text + "@" + stamp());
                typing.push_back(std::move(done));
            },
            [this](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    failures.push_back(e.what());
                }
            },
            [this] { return now; },
            [this](double seconds, std::function<void()> work) { timers.push_back({now + seconds, std::move(work)}); });
    }

    std::string stamp() const {
        const double t = now - 100;
        return std::to_string(int(t * 1000 + 0.5));  // milliseconds since the start
    }
    void send(const std::string& what) {
        input->submit([this, what] { device.push_back(what + "@" + stamp()); });
    }
    // Moves the clock on, running the timers that fall due, in order.
    void advance(double seconds) {
        const double until = now + seconds;
        for (;;) {
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->due <= until && (next == timers.end() || it->due < next->due)) next = it;
            if (next == timers.end()) break;
            now = next->due;
            auto work = std::move(next->work);
            timers.erase(next);
            work();
        }
        now = until;
    }
    void finishTyping(std::exception_ptr error = nullptr) {
        ASSERT_FALSE(typing.empty());
        auto done = std::move(typing.front());
        typing.erase(typing.begin());
        done(error);
    }
};

}  // namespace

TEST(OrderedDeviceInput, WithNothingTypedInputGoesOutAtOnce) {
    InputRig rig;
    rig.send("tap");
    EXPECT_EQ(rig.device, (std::vector<std::string>{"tap@0"}));
    EXPECT_TRUE(rig.input->idle());
    EXPECT_TRUE(rig.timers.empty());
}

TEST(OrderedDeviceInput, InputMadeWhileATextIsTypedFollowsItWithItsSpacing) {
    InputRig rig;
    rig.input->type("héllo");
    EXPECT_EQ(rig.input->pendingText(), "héllo");
    // A tap, ten moves 20 ms apart and a key, all while typing.
    rig.send("tap");
    for (int i = 0; i < 10; ++i) {
        rig.advance(0.02);
        rig.send("move" + std::to_string(i));
    }
    rig.advance(0.1);
    rig.send("key");
    EXPECT_EQ(rig.device, (std::vector<std::string>{"type héllo@0"}));

    rig.advance(2);  // the text takes a while
    rig.finishTyping();
    EXPECT_EQ(rig.input->pendingText(), "");
    // The first input after the text goes at once, the rest keep their gaps.
    rig.advance(1);
    std::vector<std::string> expected{"type héllo@0", "tap@2300"};
    for (int i = 0; i < 10; ++i) expected.push_back("move" + std::to_string(i) + "@" + std::to_string(2320 + 20 * i));
    expected.push_back("key@2600");
    EXPECT_EQ(rig.device, expected);
    EXPECT_TRUE(rig.input->idle());

    // Idle again: a tap goes out at once.
    rig.send("tap");
    EXPECT_EQ(rig.device.back(), "tap@3300");
}

TEST(OrderedDeviceInput, ALongPauseIsReplayedAsFiveSeconds) {
    InputRig rig;
    rig.input->type("a");
    rig.send("first");
    rig.advance(12);
    rig.send("second");
    rig.finishTyping();
    rig.advance(20);
    EXPECT_EQ(rig.device, (std::vector<std::string>{"type a@0", "first@12000", "second@17000"}));
}

TEST(OrderedDeviceInput, TextsQueuedTogetherAreTypedAsOneAndInputBetweenTextsKeepsItsPlace) {
    InputRig rig;
    rig.input->type("one");
    rig.input->type("two");  // queued behind "one"
    rig.input->type("three");
    EXPECT_EQ(rig.input->pendingText(), "onetwothree");
    rig.send("tap");
    rig.input->type("four");
    rig.finishTyping();
    EXPECT_EQ(rig.device, (std::vector<std::string>{"type one@0", "type twothree@0"}));
    rig.finishTyping();
    EXPECT_EQ(rig.device, (std::vector<std::string>{"type one@0", "type twothree@0", "tap@0", "type four@0"}));
    EXPECT_EQ(rig.input->pendingText(), "four");
    rig.finishTyping();
    EXPECT_TRUE(rig.input->idle());
}

TEST(OrderedDeviceInput, AFailedTextIsReportedAndWhatWaitedStillGoesOut) {
    InputRig rig;
    int willType = 0, didType = 0;
    rig.input->willType = [&] { ++willType; };
    rig.input->didType = [&] { ++didType; };
    rig.input->type("first");
    rig.send("tap");
    rig.input->type("second");
    rig.finishTyping(std::make_exception_ptr(TolvaneError("the keyboard went away")));
    EXPECT_EQ(rig.failures, (std::vector<std::string>{"the keyboard went away"}));
    EXPECT_EQ(rig.device, (std::vector<std::string>{"type first@0", "tap@0", "type second@0"}));
    // A cancelled text is not a failure.
    rig.finishTyping(std::make_exception_ptr(CancellationError()));
    EXPECT_EQ(rig.failures.size(), 1u);
    EXPECT_EQ(willType, 2);
    EXPECT_EQ(didType, 2);
    EXPECT_TRUE(rig.input->idle());
}

TEST(OrderedDeviceInput, TheQueueLivesUntilItsRunEnds) {
    InputRig rig;
    std::weak_ptr<OrderedDeviceInput> weak = rig.input;
    rig.input->type("text");
    rig.send("tap");
    rig.input.reset();
    ASSERT_FALSE(weak.expired());
    rig.finishTyping();
    EXPECT_EQ(rig.device.back(), "tap@0");
    EXPECT_TRUE(weak.expired());
}
