/*
 * Computes when frames are due and cleans up stream timestamps. FramePacer keeps a running offset
 * between stream time and arrival time, raises or lowers it with each frame's transit, and returns
 * due times that do not run backwards. CadenceClock measures a period from eight intervals, then
 * snaps timestamps to its ticks until they wander too far. StreamClock unwraps 32-bit timestamps
 * into a running tick count. All of them depend on being fed in stream order by one caller at a
 * time.
 */
#include "media/FrameTiming.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {
constexpr double quietGap = 0.045;
constexpr double restartJump = 1.0;
constexpr double restartSilence = 60;
constexpr double window = 1.0;
constexpr double earlyStep = 0.01;
constexpr double oneOffLateness = 0.004;
constexpr double ceilingAboveQuickest = 0.06;
constexpr double margin = 0.001;
constexpr double driftPerFrame = 0.00025;
}  // namespace

double FramePacer::step(double t, double a, bool recentInput) {
    const double transit = a - t;
    const auto finishQuietly = [&] {
        ahead.clear();
        stepped = false;
        lastTimestamp = t;
        lastArrival = a;
        lastDue = std::max(a, lastDue);
        return lastDue;
    };

    // Starts afresh on the first frame, a repeated or earlier timestamp, a transit one second or
    // more off, or a minute of silence. The offset becomes this frame's transit, so the frame is
    // due on arrival unless the previous due time is later.
    if (!offset || t <= lastTimestamp || std::fabs(transit - *offset) >= restartJump ||
        a - lastArrival >= restartSilence) {
        offset = transit;
        recent = {Sample{a, transit}};
        quickest = transit;
        return finishQuietly();
    }
    // An on-time frame after a pause is shown on arrival and leaves the offset and the samples
    // untouched.
    if (t - lastTimestamp >= quietGap && transit <= *offset) return finishQuietly();

    std::erase_if(recent, [&](const Sample& s) { return a - s.arrival > window; });
    recent.push_back(Sample{a, transit});

    double low = recent.front().transit;
    double high = recent.front().transit;
    for (const auto& s : recent) {
        low = std::min(low, s.transit);
        high = std::max(high, s.transit);
    }
    // With half a second of samples the minimum may rise again; before that it can only fall, as
    // too few frames are known.
    if (a - recent.front().arrival >= 0.5)
        quickest = low;
    else
        quickest = quickest ? std::min(low, *quickest) : low;

    double next = *offset;
    if (transit > next) {
        ahead.clear();
        // After a one-off, a late frame belongs to the same hiccup if it arrived in under half its
        // timestamp spacing. At 16 ms spacing, a 5 ms arrival gap is still catching up, while 16
        // ms means the delay persists and the offset rises.
        const bool oneOff = stepped ? a - lastArrival < 0.5 * (t - lastTimestamp) : transit - next > oneOffLateness;
        if (oneOff) {
            stepped = true;
            // Dropped so that a single hiccup does not hold up the highest transit, which limits
            // how far the offset sinks.
            recent.pop_back();
        } else {
            stepped = false;
            next = std::max(next, std::min(*quickest + ceilingAboveQuickest, transit));
        }
    } else {
        stepped = false;
        const double target = high + margin;
        if (next - transit >= earlyStep) {
            const bool hadOne = !ahead.empty();
            ahead.push_back(transit);
            if (recentInput || hadOne) {
                // Two early frames in a row, or one during input, lower the offset at once to the
                // slower of them plus 1 ms: with an offset of 50 ms, transits of 30 and 34 ms give
                // 35 ms.
                next = std::min(next, *std::max_element(ahead.begin(), ahead.end()) + margin);
                ahead.clear();
            }
        } else {
            ahead.clear();
        }
        if (next > target) next = std::max(next - driftPerFrame, target);
    }
    offset = next;

    double due = std::max({a, t + next, lastDue});
    // The previous frame was held back, so this one keeps some distance from it instead of being
    // due at the same moment: 8 ms for a 16 ms spacing.
    if (lastDue - lastArrival > oneOffLateness) {
        const double gap = std::clamp(0.5 * (t - lastTimestamp), 0.002, 0.01);
        due = std::max(due, lastDue + gap);
    }
    lastTimestamp = t;
    lastArrival = a;
    lastDue = due;
    return due;
}

void FramePacer::reset() {
    offset.reset();
    quickest.reset();
    recent.clear();
    ahead.clear();
    stepped = false;
}

std::optional<double> CadenceClock::add(double x) {
    if (!last) {
        last = x;
        return std::nullopt;
    }
    const double gap = x - *last;
    last = x;
    if (!period) return measure(gap, x);
    if (gap < 0 || gap >= 0.25) {
        expected = x;
        wander = 0;
        return x;
    }
    const double p = *period;
    const double since = x - expected;
    // Counts the ticks passed, accepting a frame up to a quarter period early. With a 16 ms
    // period, 13 ms counts as one tick, 31 ms as two and 10 ms as none.
    const double n = std::floor(since / p + 0.25);
    const double limit = 0.2 * p;
    if (n >= 1) {
        expected += n * p;
        wander += (std::fabs(x - expected) - wander) * 0.1;
        if (wander <= limit) {
            const double error = std::clamp(x - expected, -0.002, 0.002);
            expected += 0.1 * error;
            period = std::clamp(p + 0.005 * error, 1.0 / 130, 0.05);
            return expected;
        }
    } else {
        wander += (std::min(std::fabs(p - since), std::fabs(since)) - wander) * 0.1;
        if (wander <= limit) return std::nullopt;
    }
    period.reset();
    intervals.clear();
    return std::nullopt;
}

std::optional<double> CadenceClock::measure(double gap, double x) {
    if (gap < 0 || gap >= 0.25) {
        intervals.clear();
        return std::nullopt;
    }
    const bool full = intervals.size() >= 8;
    intervals.push_back(gap);
    if (full) intervals.erase(intervals.begin());
    if (intervals.size() != 8) return std::nullopt;
    auto sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[3] + sorted[4]) / 2;
    double sum = 0;
    int near = 0;
    for (double g : sorted) {
        if (std::fabs(g - median) <= median * 0.25) {
            sum += g;
            ++near;
        }
    }
    // Locks when six of the eight gaps lie within a quarter of the median and the median is
    // between 1/130 and 1/20 s. Seven gaps of 16 ms and one of 33 ms give a period of 16 ms, as
    // the outlier is left out of the mean.
    if (median < 1.0 / 130 || median > 0.05 || near < 6) return std::nullopt;
    period = sum / near;
    expected = x;
    wander = 0;
    return x;
}

double StreamClock::seconds(std::uint32_t timestamp) {
    // The unsigned difference read as signed survives a wrap: from 0xFFFFFFF0 to 0x10 adds 32
    // ticks, and a small step back subtracts.
    if (last) ticks += static_cast<std::int32_t>(timestamp - *last);
    last = timestamp;
    return static_cast<double>(ticks) / rate;
}

}  // namespace tolvane
