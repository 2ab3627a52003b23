#pragma once
// Queues of work with a label ("tolvane.log-file"): serial queues run one
// item at a time in order on their own thread; concurrent queues run items
// on a small pool, whose threads are made as work waits and end once they
// have had nothing to do for a while (10 s). A thread the system refuses
// to make costs the work a wait for one there is, never the program. Delayed work waits on the process clock (Clock::shared()),
// so a ManualClock fires it when advanced; on the system clock every item of
// every queue waits on the clock's one timer thread, so that waiting work
// costs no thread. Thread names are cut to the 15
// bytes Linux keeps; the full label stays available for logs.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

// A handle to scheduled work; cancelling stops it if it has not started.
class DispatchWorkItem {
public:
    DispatchWorkItem() = default;
    void cancel() const;
    bool isCancelled() const;
    bool valid() const { return state_ != nullptr; }

private:
    friend class DispatchQueue;
    struct State;
    std::shared_ptr<State> state_;
};

class DispatchQueue {
public:
    enum class Kind { serial, concurrent };

    explicit DispatchQueue(std::string label, Kind kind = Kind::serial, int maxThreads = 4);
    ~DispatchQueue();  // runs what is queued, then joins; delayed work not yet due is dropped
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }

    void async(std::function<void()> work);
    // Runs work on the queue and waits for it; rethrows its failure. Called
    // from a thread of this queue, it runs the work at once.
    void sync(const std::function<void()>& work);
    DispatchWorkItem asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work);
    // Runs work every `interval` (first after `interval`) until cancelled.
    // A run still waiting in the queue absorbs the next one, and times
    // missed in a stall fold into one run.
    DispatchWorkItem repeating(std::chrono::nanoseconds interval, std::function<void()> work);

    // How long a worker of a concurrent queue waits for work before it
    // ends (a serial queue keeps its thread).
    void setWorkerIdleTime(std::chrono::nanoseconds idle);

    // True when called from a thread of this queue.
    bool isCurrent() const;
    // The label of the queue running the caller, empty when none.
    static std::string currentLabel();

    // Process-wide concurrent queues by quality of service.
    static DispatchQueue& global();

private:
    struct Impl;
    std::string label_;
    Kind kind_;
    std::unique_ptr<Impl> impl_;
};

namespace detail {
// Hands a wrapper of work to `submit` and blocks until it has run; rethrows
// its failure. `submit` returns false when it cannot take the work (then
// this throws std::logic_error).
void submitAndWait(const std::function<bool(std::function<void()>)>& submit, const std::function<void()>& work);
}  // namespace detail

// Names the calling thread: Linux keeps 15 bytes, so the label is cut there
// (at a UTF-8 boundary).
void setCurrentThreadName(const std::string& label);
std::string threadNameForLabel(const std::string& label);
// The whole label last given to setCurrentThreadName on this thread (for
// logs), empty when none.
const std::string& currentThreadLabel();

}  // namespace tolvane
