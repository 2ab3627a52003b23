#pragma once
// Starting threads that the system may refuse. Under a limit on processes
// or on address space (each thread's stack and allocator arena count), the
// system makes no more threads for a while; std::thread reports that with
// an exception, which, thrown where nothing catches it (a worker, a timer's
// ring), would end the program and every session with it. Through these, a
// refusal is an answer: the caller keeps the work for a thread that runs and
// tries again later. The first refusal is told once on standard error.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tolvane {

// Runs `body` on a new thread, detached; false when none could be made.
bool startDetachedThread(std::function<void()> body) noexcept;
// The same with a stack of `stackBytes` rather than the system's default.
bool startDetachedThread(std::function<void()> body, std::size_t stackBytes) noexcept;
// The same, as a thread to join; nothing when none could be made.
std::optional<std::thread> startThread(std::function<void()> body) noexcept;

// Calls `retry` in a moment (real time, whatever the process clock is), on
// the thread of the system clock's alarms: for work whose thread could not
// be made and that no other thread would take meanwhile. Quick work only.
void retryThreadStartSoon(std::function<void()> retry) noexcept;

// Runs `body` on a new thread, detached: at once when the system makes one,
// else in a moment, asked for again until it is made. For work that must
// run and has no other thread to run on (a reader of a child's output).
void startDetachedThreadSoon(std::function<void()> body) noexcept;

// Makes sure the thread that rings the system clock's alarms runs, which
// asks again for every thread refused meanwhile; false while the system
// makes none. Without it a refused thread is asked for again only when more
// work comes, so a program that serves starts it first and, when even that
// is refused, says so and ends.
bool startAlarmThread() noexcept;

// A thread of its own for long-lived work (an event loop, a watcher):
// started at once when the system makes one, else asked for again in a
// moment until it is made, while what is handed to it waits. join() (and
// the destructor) waits for a thread that was made, whose body the owner
// has made end, and asks no more for one that wasn't.
class OwnThread {
  public:
    OwnThread() = default;
    explicit OwnThread(std::function<void()> body);
    ~OwnThread();
    OwnThread(OwnThread&& other) noexcept;
    OwnThread& operator=(OwnThread&& other) noexcept;

    // Whether there is a thread, or one is asked for, to join.
    bool joinable() const { return state_ != nullptr; }
    // Whether the system made the thread.
    bool started() const;
    // True when called on that thread.
    bool isCurrent() const;
    // From the thread itself, lets it go instead. False when the system
    // had made no thread, so the body never runs.
    bool join();
    // Waits for the thread to be made, while it is asked for, and to end:
    // for work that must have run once this returns. Not from the thread.
    void wait();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// For tests: while one lives, every start through the calls above fails as
// the system's refusal does, and the next refusal is told again.
class RefusedThreadStarts {
public:
    RefusedThreadStarts();
    ~RefusedThreadStarts();
    RefusedThreadStarts(const RefusedThreadStarts&) = delete;
    RefusedThreadStarts& operator=(const RefusedThreadStarts&) = delete;

    // The starts refused since this one began.
    int refusals() const;

private:
    int before_;
};

}  // namespace tolvane
