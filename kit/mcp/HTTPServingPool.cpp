#include "mcp/HTTPServingPool.h"

#include <errno.h>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "foundation/DispatchQueue.h"
#include "foundation/StandardError.h"

namespace tolvane {

namespace {

// A thread with a place and nothing to do stays this long for more work.
constexpr std::chrono::seconds idleStay{10};

}  // namespace

struct HTTPServingPool::Core : std::enable_shared_from_this<Core> {
    struct Runner {
        bool placed = true;  // counts against the places
        // Since when it waits on the owner (a LongWait), by the real clock:
        // handing places over is a matter of scheduling, not of the rules
        // a test's manual clock plays.
        std::optional<std::chrono::steady_clock::time_point> waitingSince;
    };

    std::string label;
    int places = 1;
    std::chrono::nanoseconds handOff{};

    mutable std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable watcherWake;
    std::deque<std::function<void()>> queue;
    std::vector<Runner*> runners;  // every thread of the pool now
    int placed = 0;                // of them, those holding a place
    int idle = 0;                  // of those, the ones waiting for work
    int starting = 0;              // and the ones started that have not yet looked for work
    bool watching = false;         // the watcher of long waits runs
    bool stopping = false;

    // Under `mutex`.
    void startRunnerLocked() {
        ++placed;
        ++starting;
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }

    // Under `mutex`: the threads that will take queued work without being
    // started or handed a place.
    bool workWaits() const { return idle + starting < static_cast<int>(queue.size()); }

    // Under `mutex`: work waits, no thread with a place is free, and every
    // place is held.
    void startWatcherLocked() {
        if (watching) return;
        watching = true;
        std::thread([self = shared_from_this()] { self->watch(); }).detach();
    }

    void run();
    void watch();
};

namespace {
thread_local HTTPServingPool::Core* currentCore = nullptr;
thread_local HTTPServingPool::Core::Runner* currentRunner = nullptr;
}  // namespace

void HTTPServingPool::Core::run() {
    setCurrentThreadName(label);
    Runner me;
    currentCore = this;
    currentRunner = &me;
    std::unique_lock lock(mutex);
    runners.push_back(&me);
    --starting;
    for (;;) {
        // A thread that gave its place up takes a free one, or ends.
        if (!me.placed) {
            if (placed >= places || stopping) break;
            me.placed = true;
            ++placed;
        }
        ++idle;
        const bool woken = workAvailable.wait_for(lock, idleStay, [&] { return !queue.empty() || stopping; });
        --idle;
        if (queue.empty()) {
            if (stopping || !woken) {
                me.placed = false;
                --placed;
                break;
            }
            continue;
        }
        auto work = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            tellStandardError(fmt::format("{}: work of \"{}\" failed: {}\n", program_invocation_short_name,
                                          label, e.what()));
        } catch (...) {
            tellStandardError(
                fmt::format("{}: work of \"{}\" failed\n", program_invocation_short_name, label));
        }
        work = nullptr;  // what it captured goes outside the lock
        lock.lock();
    }
    std::erase(runners, &me);
    currentRunner = nullptr;
    currentCore = nullptr;
}

// While work is queued and every place is held: the thread that has waited
// on the owner longest gives its place to a new one once its wait passed the
// hand-off time. Ends when nothing waits any more.
void HTTPServingPool::Core::watch() {
    setCurrentThreadName(label + ".watch");
    std::unique_lock lock(mutex);
    while (!stopping && workWaits()) {
        if (placed < places) {
            startRunnerLocked();
            continue;
        }
        Runner* longest = nullptr;
        for (auto* runner : runners)
            if (runner->placed && runner->waitingSince &&
                (!longest || *runner->waitingSince < *longest->waitingSince))
                longest = runner;
        if (!longest) {
            // Every place does work of its own, which ends by itself; a wait
            // that begins meanwhile wakes this one.
            watcherWake.wait_for(lock, handOff);
            continue;
        }
        const auto due = *longest->waitingSince + handOff;
        if (std::chrono::steady_clock::now() < due) {
            watcherWake.wait_until(lock, due);
            continue;
        }
        longest->placed = false;
        --placed;
    }
    watching = false;
}

HTTPServingPool::HTTPServingPool(std::string label, int places, std::chrono::nanoseconds handOff)
    : core_(std::make_shared<Core>()) {
    core_->label = std::move(label);
    core_->places = std::max(1, places);
    core_->handOff = handOff;
}

HTTPServingPool::~HTTPServingPool() {
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
    }
    core_->workAvailable.notify_all();
    core_->watcherWake.notify_all();
}

HTTPServingPool& HTTPServingPool::shared() {
    // Enough places for the answers of many agents at once; a long tool
    // call or an open event stream hands its place on after this moment.
    static auto* pool = new HTTPServingPool("tolvane.http", 16, std::chrono::milliseconds(20));
    return *pool;
}

void HTTPServingPool::submit(std::function<void()> work) {
    auto& core = *core_;
    std::unique_lock lock(core.mutex);
    core.queue.push_back(std::move(work));
    if (!core.workWaits()) {
        const bool wake = core.idle > 0;
        lock.unlock();
        if (wake) core.workAvailable.notify_one();
        return;
    }
    if (core.placed < core.places)
        core.startRunnerLocked();
    else
        core.startWatcherLocked();
}

HTTPServingPool::LongWait::LongWait() {
    if (!currentRunner) return;
    bool wake = false;
    {
        std::lock_guard lock(currentCore->mutex);
        currentRunner->waitingSince = std::chrono::steady_clock::now();
        wake = currentCore->watching;
    }
    if (wake) currentCore->watcherWake.notify_one();
}

HTTPServingPool::LongWait::~LongWait() {
    if (!currentRunner) return;
    std::lock_guard lock(currentCore->mutex);
    currentRunner->waitingSince.reset();
}

}  // namespace tolvane
