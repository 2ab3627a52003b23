#pragma once
// The injectable clock: wall time, a monotonic reading and cancellable sleep.
// Tests install a ManualClock so rules of minutes run at once.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tolvane {

// `from + duration`, held at the ends of the range instead of wrapping, so a
// wait of nanoseconds::max() or hours::max() waits for ever.
template <class Rep, class Period>
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::steady_clock::time_point from,
                                                    std::chrono::duration<Rep, Period> duration) {
    using Point = std::chrono::steady_clock::time_point;
    using Tick = Point::duration;
    if (duration >= std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(Tick::max())) return Point::max();
    if (duration <= std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(Tick::min())) return Point::min();
    auto d = std::chrono::duration_cast<Tick>(duration);
    if (d > Tick::zero() && from > Point::max() - d) return Point::max();
    if (d < Tick::zero() && from < Point::min() - d) return Point::min();
    return from + d;
}

// Held in a shared_ptr, a clock lives as long as the threads that sleep on
// it for its alarms.
class Clock : public std::enable_shared_from_this<Clock> {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual Instant monotonic() const = 0;
    // Returns when `deadline` is reached on this clock; throws
    // CancellationError when the current task is cancelled meanwhile.
    virtual void sleepUntil(Instant deadline) = 0;
    void sleep(std::chrono::nanoseconds duration) { sleepUntil(deadlineAfter(monotonic(), duration)); }
    // Calls `ring` once `deadline` is reached on this clock, unless the
    // answer is called first: that stops it (a ring already under way
    // runs on). Rings must be quick, and may come before setAlarm returns.
    // The system clock makes every ring on one thread of its own, asleep
    // until the earliest alarm; a manual clock on the call that moves it
    // past; any other clock sleeps a thread for each alarm.
    virtual std::function<void()> setAlarm(Instant deadline, std::function<void()> ring);

    // The process-wide clock (the system clock unless replaced).
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);  // nullptr: back to the system clock
    static std::shared_ptr<Clock> system();
};

// A clock that moves only when told to; sleepers wake when it passes their
// deadline.
class ManualClock : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
    ~ManualClock() override;
    WallTime now() const override;
    Instant monotonic() const override;
    void sleepUntil(Instant deadline) override;
    // Alarms count among the sleepers until they ring or are stopped.
    std::function<void()> setAlarm(Instant deadline, std::function<void()> ring) override;

    // Rings the alarms that come due, in order of their time and then of
    // their setting, before it returns.
    void advance(std::chrono::nanoseconds by);
    // Moves the wall clock alone, as a person setting it, a time server's
    // correction or a resumed virtual machine does; the monotonic reading
    // and its sleepers stay.
    void stepWall(std::chrono::nanoseconds by);
    // How many threads sleep on this clock now, and alarms wait (tests wait
    // for a sleeper before advancing).
    int sleepers() const;
    // Blocks (real time, at most `timeout`) until at least n threads sleep.
    bool waitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Blocks (real time, at most `timeout`) until the given thread sleeps.
    bool waitForSleeper(std::thread::id thread, std::chrono::milliseconds timeout) const;
    // Blocks (real time, at most `timeout`) until a thread sleeps until
    // exactly `deadline`: the one a test means, whatever alarms or other
    // threads wait meanwhile.
    bool waitForThreadSleepingUntil(Instant deadline,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Seconds of the process clock's monotonic reading: the host media time
// that frames, input and deadlines are stamped with.
double hostMediaTime();

}  // namespace tolvane
