#pragma once
// The timing of decoded frames: when a frame is shown (FramePacer), the
// regular cadence of a stream's timestamps (CadenceClock) and the 32-bit
// timestamps of a device's stream in seconds (StreamClock). Each is a plain
// value owned by one user and guarded by that user's lock.
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvane {

// Shows each frame at its timestamp plus an estimate of the delay between
// the stream's clock and the host's (the offset), so the device's own frame
// spacing survives the jitter of the road. The offset sinks slowly while
// frames are on time, rises only when lateness persists, and reacts faster
// while the user gives input.
struct FramePacer {
    struct Sample {
        double arrival = 0;
        double transit = 0;
    };

    std::optional<double> offset;
    std::vector<Sample> recent;  // the last second's frames, oldest first
    std::optional<double> quickest;
    std::vector<double> ahead;  // transits of consecutive frames 10 ms or more early
    bool stepped = false;       // the previous frame was a one-off late frame
    double lastTimestamp = 0;
    double lastDue = 0;
    double lastArrival = 0;

    // The due time of a frame with `timestamp` (stream clock) that arrived
    // at `arrival` (media clock); show it at once when due <= arrival + 0.0005.
    double step(double timestamp, double arrival, bool recentInput);
    // Forgets the statistics; the last frame's times stay.
    void reset();
};

// Locks onto the regular cadence of a stream's timestamps and returns each
// snapped to its tick.
struct CadenceClock {
    std::optional<double> period;
    double expected = 0;
    std::optional<double> last;
    std::vector<double> intervals;  // at most 8, while unlocked
    double wander = 0;

    // The timestamp to use, or none.
    std::optional<double> add(double timestamp);
    std::optional<double> measure(double gap, double at);
};

// Seconds of a stream whose 32-bit timestamps may wrap or step back.
struct StreamClock {
    explicit StreamClock(double rate) : rate(rate) {}

    double rate;
    std::optional<std::uint32_t> last;
    std::int64_t ticks = 0;

    // Advances by one frame's timestamp and answers the frame's time (0 for
    // the first).
    double seconds(std::uint32_t timestamp);
};

}  // namespace tolvane
