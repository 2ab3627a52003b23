#include "mcp/HTTPServingPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/StandardError.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

// A thread with a place and nothing to do stays this long for more work.
constexpr std::chrono::seconds idleStay{10};
// While the system makes no thread, the watcher asks again this often.
constexpr std::chrono::milliseconds refusedStartWait{100};

}  // namespace

struct HTTPServingPool::Core : std::enable_shared_from_this<Core> {
    struct Runner {
        bool placed = true;  // counts against the places
        // It handed over work of its own and takes work again once done, so
        // that work need not wake or start another thread.
        bool returning = false;
        // Since when it waits on the owner (a LongWait), by the real clock:
        // handing places over is a matter of scheduling, not of the rules
        // a test's manual clock plays.
        std::optional<std::chrono::steady_clock::time_point> waitingSince;
    };

    std::string label;
    int places = 1;
    int strangerPlaces = 1;
    std::chrono::nanoseconds handOff{};
    std::chrono::nanoseconds stay = idleStay;

    mutable std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable watcherWake;
    std::deque<std::function<void()>> owners;     // the owner's work, first
    std::deque<std::function<void()>> strangers;  // strangers' work
    std::vector<Runner*> runners;  // every thread of the pool now
    int placed = 0;                // of them, those holding a place
    int idle = 0;                  // of those, the ones waiting for work
    int starting = 0;              // and the ones started that have not yet looked for work
    int returning = 0;             // and the ones that take work again once done
    int servingStrangers = 0;      // threads running strangers' work
    bool watching = false;         // the watcher of long waits runs
    bool retrying = false;         // threads are asked for again in a moment
    bool stopping = false;

    // Under `mutex`: queued work that a free thread may take now.
    int takeable() const {
        const int strangersNow = std::max(0, strangerPlaces - servingStrangers);
        return static_cast<int>(owners.size()) + std::min(static_cast<int>(strangers.size()), strangersNow);
    }
    bool mayTake() const { return takeable() > 0; }

    // Under `mutex`: the threads that will take queued work without being
    // started or handed a place.
    bool workWaits() const { return idle + starting + returning < takeable(); }

    // Under `mutex`: false when the system made no thread.
    bool startRunnerLocked() {
        ++placed;
        ++starting;
        if (startDetachedThread([self = shared_from_this()] { self->run(); })) return true;
        --placed;
        --starting;
        return false;
    }

    // Under `mutex`, while work waits: a thread for a free place, or the
    // watcher that hands over the places of long waits (and, while the
    // system makes no thread, asks again); with neither made, this is
    // asked again in a moment.
    void startThreadsLocked() {
        if (placed < places && startRunnerLocked()) return;
        if (watching) return;
        watching = startDetachedThread([self = shared_from_this()] { self->watch(); });
        if (watching || retrying) return;
        retrying = true;
        retryThreadStartSoon([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex);
            self->retrying = false;
            if (!self->stopping && self->workWaits()) self->startThreadsLocked();
        });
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
        // A change of the stay wakes the wait to count it anew.
        const auto since = std::chrono::steady_clock::now();
        bool stayedOut = false;
        while (!mayTake() && !stopping && !stayedOut) {
            const auto until = since + stay;
            stayedOut = std::chrono::steady_clock::now() >= until;
            if (!stayedOut) workAvailable.wait_until(lock, until);
        }
        --idle;
        if (!mayTake()) {
            if (stopping || stayedOut) {
                me.placed = false;
                --placed;
                break;
            }
            continue;
        }
        const bool stranger = owners.empty();
        auto& lane = stranger ? strangers : owners;
        auto work = std::move(lane.front());
        lane.pop_front();
        if (stranger) ++servingStrangers;
        lock.unlock();
        try {
            work();
        } catch (...) {
            tellFailure("work of", std::current_exception(), label);
        }
        work = nullptr;  // what it captured goes outside the lock
        lock.lock();
        if (stranger) --servingStrangers;
        const bool handedOver = std::exchange(me.returning, false);
        if (handedOver) --returning;
        // Work it handed over counted on this thread, which takes one piece
        // next; the strangers' place its own work leaves may let more be
        // taken than the threads counted on will take: as a submit does, a
        // thread is started for it, or one waiting is woken.
        if (stranger && handedOver && takeable() > 1) {
            if (idle + starting + returning < takeable() - 1) startThreadsLocked();
            else if (idle > 0) workAvailable.notify_one();
        }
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
            if (!startRunnerLocked()) watcherWake.wait_for(lock, refusedStartWait);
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

HTTPServingPool::HTTPServingPool(std::string label, int places, int strangerPlaces, std::chrono::nanoseconds handOff)
    : core_(std::make_shared<Core>()) {
    core_->label = std::move(label);
    core_->places = std::max(1, places);
    core_->strangerPlaces = std::clamp(strangerPlaces, 1, core_->places);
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
    // A long tool call or an open event stream hands its place on after
    // this moment.
    static auto* pool =
        new HTTPServingPool("tolvane.http", sharedPlaces, sharedStrangerPlaces, std::chrono::milliseconds(20));
    return *pool;
}

void HTTPServingPool::submit(std::function<void()> work, Lane lane) {
    auto& core = *core_;
    std::unique_lock lock(core.mutex);
    (lane == Lane::owner ? core.owners : core.strangers).push_back(std::move(work));
    // Work of this pool handing over work of its own takes it up again
    // itself once done, unless a free thread does sooner.
    bool handedOn = false;
    if (currentCore == &core && currentRunner && currentRunner->placed && !currentRunner->returning) {
        currentRunner->returning = true;
        ++core.returning;
        handedOn = true;
    }
    if (!core.workWaits()) {
        const bool wake = core.idle > 0 && !handedOn;
        lock.unlock();
        if (wake) core.workAvailable.notify_one();
        return;
    }
    core.startThreadsLocked();
}

void HTTPServingPool::setIdleStay(std::chrono::nanoseconds stay) {
    {
        std::lock_guard lock(core_->mutex);
        core_->stay = stay;
    }
    core_->workAvailable.notify_all();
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
