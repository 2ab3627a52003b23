// The list of frame sinks: every sink gets every frame, in the order the
// sinks were added; sinks come and go while a thread sends frames; a removed
// sink gets nothing once remove returns, also when its call was under way
// on another thread, and a sink may remove itself from within its call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/FrameSinks.h"
#include "media/MirrorSurface.h"
#include "Deadlines.h"
#include "TestSupport.h"

using namespace tolvane;
using tolvane::testing::EndingThread;
using tolvane::testing::waitUntil;

namespace {

// A frame that carries its number as its picture's width.
MirrorFrame numbered(int number) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = number;
    return MirrorFrame{std::shared_ptr<const RGBAImage>(picture)};
}

int numberOf(const MirrorFrame& frame) {
    return std::get<std::shared_ptr<const RGBAImage>>(frame.picture)->width;
}

// Notes the number of each frame it gets; a log shared by several sinks
// shows the order of their calls.
class NotingSink : public FrameSink {
public:
    explicit NotingSink(std::string name = "", std::shared_ptr<std::vector<std::string>> log = nullptr)
        : name_(std::move(name)), log_(std::move(log)) {}

    void append(const MirrorFrame& frame) override {
        std::lock_guard guard(mutex_);
        numbers_.push_back(numberOf(frame));
        if (log_) log_->push_back(name_ + std::to_string(numberOf(frame)));
    }
    std::vector<int> seen() const {
        std::lock_guard guard(mutex_);
        return numbers_;
    }
    int last() const {
        std::lock_guard guard(mutex_);
        return numbers_.empty() ? 0 : numbers_.back();
    }

private:
    std::string name_;
    std::shared_ptr<std::vector<std::string>> log_;
    mutable std::mutex mutex_;
    std::vector<int> numbers_;
};

bool unbroken(const std::vector<int>& numbers) {
    for (std::size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] != numbers[0] + static_cast<int>(i)) return false;
    return true;
}

TEST(FrameSinks, EverySinkGetsEveryFrameInTurnInTheOrderTheSinksWereAdded) {
    FrameSinks sinks;
    auto log = std::make_shared<std::vector<std::string>>();
    auto first = std::make_shared<NotingSink>("a", log);
    auto second = std::make_shared<NotingSink>("b", log);
    auto third = std::make_shared<NotingSink>("c", log);
    sinks.add(first);
    sinks.add(second);
    sinks.add(third);
    sinks.add(first);    // held already: still called once a frame
    sinks.add(nullptr);  // nothing
    EXPECT_EQ(sinks.sinks(), (std::vector<std::shared_ptr<FrameSink>>{first, second, third}));

    for (int n = 1; n <= 3; ++n) sinks.send(numbered(n));
    EXPECT_EQ(*log, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "c2", "a3", "b3", "c3"}));

    // The one in the middle goes; the others keep their places and frames.
    sinks.remove(second);
    sinks.remove(second);  // not held: nothing
    EXPECT_EQ(sinks.sinks(), (std::vector<std::shared_ptr<FrameSink>>{first, third}));
    sinks.send(numbered(4));
    EXPECT_EQ(first->seen(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(second->seen(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(third->seen(), (std::vector<int>{1, 2, 3, 4}));

    // Added again, it comes last; the list no longer holds what it let go.
    sinks.add(second);
    sinks.send(numbered(5));
    EXPECT_EQ(log->back(), "b5");
    std::weak_ptr<FrameSink> gone = third;
    sinks.remove(third);
    third.reset();
    EXPECT_TRUE(gone.expired());
}

// Sinks added and removed on the test's thread while another thread sends
// frames as fast as it can: each gets every frame from the one after its
// add to its remove, and none after remove returned.
TEST(FrameSinks, SinksComeAndGoWhileAThreadSendsFrames) {
    FrameSinks sinks;
    auto throughout = std::make_shared<NotingSink>();
    sinks.add(throughout);
    std::atomic<bool> stop{false};
    EndingThread sender([&] {
        for (int n = 1; !stop; ++n) {
            sinks.send(numbered(n));
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 20; ++round) {
        auto visitor = std::make_shared<NotingSink>();
        auto other = std::make_shared<NotingSink>();
        sinks.add(other);
        sinks.add(visitor);
        ASSERT_TRUE(waitUntil([&] { return visitor->seen().size() >= 3 && other->seen().size() >= 3; }));
        sinks.remove(visitor);
        const auto got = visitor->seen();
        // Later frames reach the sinks still held, and not the one removed.
        ASSERT_TRUE(waitUntil([&] { return other->last() >= got.back() + 3; }));
        sinks.remove(other);
        EXPECT_EQ(visitor->seen(), got) << "round " << round;
        EXPECT_TRUE(unbroken(got)) << "round " << round;
        EXPECT_TRUE(unbroken(other->seen())) << "round " << round;
        // The one held longer got every frame the other got.
        const auto longer = other->seen();
        const auto from = std::find(longer.begin(), longer.end(), got.front());
        ASSERT_NE(from, longer.end()) << "round " << round;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), from)) << "round " << round;
    }
    stop = true;
    sender.join("the sender's end");
    const auto all = throughout->seen();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), 1);
    EXPECT_TRUE(unbroken(all));
}

// A sink whose call waits for the test: removing it on a third thread
// returns only after that call has returned.
TEST(FrameSinks, RemoveWaitsForTheRemovedSinksCallUnderWay) {
    class HeldSink : public FrameSink {
    public:
        std::promise<void> entered;
        std::promise<void> release;
        std::atomic<bool> returned{false};
        std::atomic<int> calls{0};
        void append(const MirrorFrame&) override {
            if (++calls > 1) return;
            entered.set_value();
            release.get_future().wait();
            returned = true;
        }
    };
    FrameSinks sinks;
    auto held = std::make_shared<HeldSink>();
    sinks.add(held);
    auto entered = held->entered.get_future();
    EndingThread sender([&] { sinks.send(numbered(1)); });
    ASSERT_TRUE(tolvane::testing::waitReady(entered, "the sink's call"));

    std::atomic<bool> removed{false};
    bool callReturnedFirst = false;
    EndingThread remover([&] {
        sinks.remove(held);
        callReturnedFirst = held->returned;
        removed = true;
    });
    // Nothing the remove waits for comes until the test lets the call
    // end: a remove that returns meanwhile does so long before this bound.
    EXPECT_FALSE(waitUntil([&] { return removed.load(); }, std::chrono::milliseconds(300)))
        << "remove returned while the sink's call was under way";
    held->release.set_value();
    remover.join("the remove's end");
    sender.join("the send's end");
    EXPECT_TRUE(callReturnedFirst);
    sinks.send(numbered(2));
    EXPECT_EQ(held->calls, 1);
}

// A sink that removes itself from within its third call: that call is its
// last, and the others go on.
TEST(FrameSinks, ASinkMayRemoveItselfFromWithinItsCall) {
    class Leaving : public FrameSink {
    public:
        explicit Leaving(FrameSinks& sinks) : sinks_(sinks) {}
        std::weak_ptr<Leaving> self;
        int calls = 0;
        void append(const MirrorFrame&) override {
            if (++calls == 3) sinks_.remove(self.lock());
        }

    private:
        FrameSinks& sinks_;
    };
    FrameSinks sinks;
    auto leaving = std::make_shared<Leaving>(sinks);
    leaving->self = leaving;
    auto staying = std::make_shared<NotingSink>();
    sinks.add(leaving);
    sinks.add(staying);
    EndingThread sender([&] {
        for (int n = 1; n <= 6; ++n) sinks.send(numbered(n));
    });
    sender.join("the sender's end");
    EXPECT_EQ(leaving->calls, 3);
    EXPECT_EQ(staying->seen(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(sinks.sinks(), (std::vector<std::shared_ptr<FrameSink>>{staying}));
}

// A sink that removes a later one from within its call, as a recording
// stopping on another thread does while a frame goes out: the frame under
// way, already holding the list it took, reaches the removed sink's place
// and must find it gone, that frame and every later one.
TEST(FrameSinks, ASinkRemovedDuringASendGetsNothingOfThatFrameOrLaterOnes) {
    class Remover : public FrameSink {
    public:
        Remover(FrameSinks& sinks, std::shared_ptr<FrameSink> later) : sinks_(sinks), later_(std::move(later)) {}
        int calls = 0;
        void append(const MirrorFrame&) override {
            ++calls;
            if (later_) sinks_.remove(std::exchange(later_, nullptr));
        }

    private:
        FrameSinks& sinks_;
        std::shared_ptr<FrameSink> later_;
    };
    FrameSinks sinks;
    auto later = std::make_shared<NotingSink>();
    auto remover = std::make_shared<Remover>(sinks, later);
    sinks.add(remover);
    sinks.add(later);
    sinks.send(numbered(1));
    sinks.send(numbered(2));
    EXPECT_EQ(remover->calls, 2);
    EXPECT_TRUE(later->seen().empty());
    EXPECT_EQ(sinks.sinks(), (std::vector<std::shared_ptr<FrameSink>>{remover}));
}

}  // namespace
