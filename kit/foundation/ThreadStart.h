#pragma once
// Starting threads that the system may refuse. Under a limit on processes
// or on address space (each thread's stack and allocator arena count), the
// system makes no more threads for a while; std::thread reports that with
// an exception, which, thrown where nothing catches it (a worker, a timer's
// ring), would end the program and every session with it. Through these, a
// refusal is an answer: the caller keeps the work for a thread that runs and
// tries again later. The first refusal is told once on standard error.
#include <functional>
#include <optional>
#include <thread>

namespace tolvane {

// Runs `body` on a new thread, detached; false when none could be made.
bool startDetachedThread(std::function<void()> body) noexcept;
// The same, as a thread to join; nothing when none could be made.
std::optional<std::thread> startThread(std::function<void()> body) noexcept;

// Calls `retry` in a moment (real time, whatever the process clock is), on
// the thread of the system clock's alarms: for work whose thread could not
// be made and that no other thread would take meanwhile. Quick work only.
void retryThreadStartSoon(std::function<void()> retry) noexcept;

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
