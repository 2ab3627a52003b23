#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "media/FrameCounter.h"
#include "media/FrameTiming.h"
#include "support/ScopedManualClock.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

constexpr double tick = 1.0 / 60;

// A pacer that saw `frames` steady frames, each arriving 0.1 s after its
// timestamp; answers the next timestamp.
double steadyPacer(FramePacer& pacer, int frames = 10) {
    double t = 100;
    for (int i = 0; i < frames; ++i, t += tick) pacer.step(t, t + 0.1, false);
    return t;
}

TEST(FramePacer, RestartsAreDueAtTheLaterOfArrivalAndThePreviousDue) {
    struct Case {
        const char* name;
        double timestamp;  // relative to the next steady timestamp
        double arrival;    // relative to the next steady arrival
    };
    const Case cases[] = {
        {"timestamp does not move forward", -tick, 0},
        {"delay grows by a second", 0, 1.0},
        {"delay shrinks by a second", 0, -1.0},
        {"a minute without frames", 60, 60},
    };
    for (const auto& c : cases) {
        FramePacer pacer;
        const double t = steadyPacer(pacer);
        const double lastDue = pacer.lastDue;
        const double arrival = t + 0.1 + c.arrival;
        const double due = pacer.step(t + c.timestamp, arrival, false);
        EXPECT_EQ(due, std::max(arrival, lastDue)) << c.name;
        EXPECT_DOUBLE_EQ(*pacer.offset, arrival - (t + c.timestamp)) << c.name;
        EXPECT_EQ(pacer.recent.size(), 1u) << c.name;
    }
    FramePacer first;
    EXPECT_EQ(first.step(5, 7, false), 7);
    EXPECT_EQ(*first.offset, 2);
}

TEST(FramePacer, QuietFramesLeaveTheStatisticsAlone) {
    FramePacer pacer;
    const double t = steadyPacer(pacer);
    const auto recent = pacer.recent.size();
    const double offset = *pacer.offset;
    const double due = pacer.step(t + 0.05, t + 0.05 + 0.08, false);
    EXPECT_EQ(due, std::max(t + 0.13, pacer.lastDue));
    EXPECT_EQ(*pacer.offset, offset);
    EXPECT_EQ(pacer.recent.size(), recent);
}

TEST(FramePacer, OneLateFrameIsShownOnArrivalAndPersistentLatenessRaisesTheOffset) {
    FramePacer pacer;
    double t = steadyPacer(pacer);
    // 10 ms late, once: shown on arrival, the offset stays.
    EXPECT_NEAR(pacer.step(t, t + 0.11, false), t + 0.11, 1e-9);
    EXPECT_NEAR(*pacer.offset, 0.1, 1e-9);
    EXPECT_TRUE(pacer.stepped);
    // Late again, not bunched with it: the offset rises, at most 60 ms above the quickest.
    t += tick;
    pacer.step(t, t + 0.3, false);
    EXPECT_NEAR(*pacer.offset, 0.16, 1e-9);
    EXPECT_FALSE(pacer.stepped);

    FramePacer slightly;
    t = steadyPacer(slightly);
    slightly.step(t, t + 0.103, false);  // 3 ms late
    EXPECT_NEAR(*slightly.offset, 0.103, 1e-9);
}

TEST(FramePacer, EarlyFramesLowerTheOffsetOnceWithInputTwiceWithout) {
    FramePacer withInput;
    double t = steadyPacer(withInput);
    withInput.step(t, t + 0.085, true);
    EXPECT_NEAR(*withInput.offset, 0.086, 1e-9);
    EXPECT_TRUE(withInput.ahead.empty());

    FramePacer without;
    t = steadyPacer(without);
    without.step(t, t + 0.085, false);
    EXPECT_NEAR(*without.offset, 0.1, 1e-9);
    without.step(t + tick, t + tick + 0.088, false);
    EXPECT_NEAR(*without.offset, 0.089, 1e-9);
}

TEST(FramePacer, OnTimeFramesLetTheOffsetSinkTowardTheLastSecondsLargestTransit) {
    FramePacer pacer;
    pacer.step(0, 0.105, false);
    for (int i = 1; i <= 60; ++i) pacer.step(i * tick, i * tick + 0.1, false);
    // The first frame's transit is still among the last second's.
    EXPECT_NEAR(*pacer.offset, 0.105, 1e-9);
    pacer.step(61 * tick, 61 * tick + 0.1, false);
    EXPECT_NEAR(*pacer.offset, 0.10475, 1e-12);
    for (int i = 62; i < 200; ++i) pacer.step(i * tick, i * tick + 0.1, false);
    EXPECT_NEAR(*pacer.offset, 0.101, 1e-12);
}

TEST(FramePacer, AFrameAfterAHeldOneKeepsHalfTheirGap) {
    FramePacer pacer;
    const double t = steadyPacer(pacer);
    // 8 ms early: held until its timestamp plus the offset.
    const double held = pacer.step(t, t + 0.092, false);
    EXPECT_NEAR(held, t + 0.1, 1e-9);
    // Early enough with input to drop the offset below the held frame's due.
    const double due = pacer.step(t + tick, t + tick + 0.08, true);
    EXPECT_NEAR(due, held + 0.5 * tick, 1e-9);
}

TEST(CadenceClock, LocksOntoASteadyCadenceAndSnapsToItsTicks) {
    CadenceClock clock;
    std::vector<std::optional<double>> answers;
    for (int i = 0; i < 9; ++i) answers.push_back(clock.add(i * tick));
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(answers[std::size_t(i)]) << i;
    ASSERT_TRUE(answers[8]);
    EXPECT_DOUBLE_EQ(*answers[8], 8 * tick);
    ASSERT_TRUE(clock.period);
    EXPECT_NEAR(*clock.period, tick, 1e-12);

    // A timestamp 1 ms after its tick comes back on the tick, nudged by a tenth.
    const auto snapped = clock.add(9 * tick + 0.001);
    ASSERT_TRUE(snapped);
    EXPECT_NEAR(*snapped, 9 * tick + 0.0001, 1e-9);
    // The same timestamp again: none.
    EXPECT_FALSE(clock.add(9 * tick + 0.001));
    // A pause of a quarter second: the timestamp itself, and the tick restarts there.
    EXPECT_EQ(clock.add(2.0), 2.0);
    EXPECT_EQ(clock.expected, 2.0);
    EXPECT_TRUE(clock.period);
}

TEST(CadenceClock, NeverLocksOutsideItsRange) {
    for (double gap : {0.004, 0.1}) {
        CadenceClock clock;
        for (int i = 0; i < 30; ++i) EXPECT_FALSE(clock.add(i * gap)) << gap << " " << i;
        EXPECT_FALSE(clock.period) << gap;
    }
}

TEST(StreamClock, CountsTicksAcrossTheWrapAndBackwards) {
    StreamClock clock(1000);
    EXPECT_EQ(clock.seconds(4294967290u), 0);
    EXPECT_DOUBLE_EQ(clock.seconds(5), 0.011);
    EXPECT_DOUBLE_EQ(clock.seconds(4294967291u), 0.001);
}

TEST(FrameCounter, SumsTheLastSecond) {
    tolvane::testing::ScopedManualClock clock;
    FrameCounter counter;
    EXPECT_EQ(counter.lastSecondTotal(), 0);
    for (int i = 0; i < 30; ++i) {
        counter.record(1);
        clock->advance(std::chrono::microseconds(16'666));
    }
    EXPECT_EQ(counter.lastSecondTotal(), 30);
    counter.record(1000);
    EXPECT_EQ(counter.lastSecondTotal(), 1030);
    clock->advance(1500ms);
    EXPECT_EQ(counter.lastSecondTotal(), 0);
}

}  // namespace
