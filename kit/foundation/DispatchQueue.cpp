#include "foundation/DispatchQueue.h"

#include <errno.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

#include "foundation/Clock.h"
#include "foundation/StandardError.h"
#include "foundation/Task.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {
thread_local std::string threadLabel;
}

std::string threadNameForLabel(const std::string& label) {
    constexpr std::size_t limit = 15;
    if (label.size() <= limit) return label;
    std::size_t cut = limit;
    // Back off over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
    return label.substr(0, cut);
}

void setCurrentThreadName(const std::string& label) {
    threadLabel = label;
    pthread_setname_np(pthread_self(), threadNameForLabel(label).c_str());
}

const std::string& currentThreadLabel() { return threadLabel; }

struct DispatchWorkItem::State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> queued{false};  // a repeating item's run is waiting in the queue
    std::mutex mutex;
    // Takes the item's next time out of its queue, alarm and all; set each
    // time it waits for one.
    std::function<void()> unschedule;
};

void DispatchWorkItem::cancel() const {
    if (!state_) return;
    state_->cancelled = true;
    std::function<void()> unschedule;
    {
        std::lock_guard guard(state_->mutex);
        unschedule = state_->unschedule;
    }
    if (unschedule) unschedule();  // so that nothing waits for its time any more
}

bool DispatchWorkItem::isCancelled() const { return state_ && state_->cancelled.load(); }

namespace {
// How long an idle worker of a concurrent queue stays for more work.
constexpr std::chrono::seconds defaultIdleEnd{10};
}  // namespace

// Shared with the queue's threads and alarms, which may outlive the
// DispatchQueue object by the moment it takes them to notice shutdown.
struct DispatchQueue::Impl {
    struct Core : std::enable_shared_from_this<Core> {
        // Delayed work waiting for its time, each entry with an alarm of its
        // clock (the system clock's one timer thread serves them all); the
        // first alarm to ring queues every entry that is due, in order of
        // time and then of scheduling, so a manual clock moved past several
        // entries runs them in a fixed order.
        struct Due {
            std::shared_ptr<Clock> clock;
            std::shared_ptr<DispatchWorkItem::State> state;
            std::shared_ptr<const std::function<void()>> work;
            Clock::Instant::duration every{};  // a repeating item's interval; zero: once
            std::function<void()> stopAlarm;   // set once the alarm is
        };
        using DueKey = std::pair<Clock::Instant, std::uint64_t>;

        std::string label;
        Kind kind;
        int maxThreads;
        // How long a worker of a concurrent queue waits for work before it
        // ends; a serial queue keeps its thread.
        std::chrono::nanoseconds idleEnd = defaultIdleEnd;

        std::mutex mutex;
        std::condition_variable workAvailable;
        std::deque<std::function<void()>> queue;
        std::vector<std::thread> threads;
        int running = 0;  // worker threads that have not left their loop
        int idle = 0;
        bool shuttingDown = false;
        bool retrying = false;  // a worker is asked for again in a moment
        std::uint64_t nextDue = 0;
        std::map<DueKey, Due> pending;

        // False once the queue shuts down (the work is dropped).
        bool enqueue(std::function<void()> work) {
            std::unique_lock lock(mutex);
            bool wake = false;
            if (!enqueueLocked(std::move(work), wake)) return false;
            // Told once the lock is free, so the woken worker need not wait
            // for it.
            lock.unlock();
            if (wake) workAvailable.notify_one();
            return true;
        }

        // Under `mutex`; `wake` is set when an idle worker is to be told.
        bool enqueueLocked(std::function<void()> work, bool& wake) {
            if (shuttingDown && running == 0) return false;
            queue.push_back(std::move(work));
            if (static_cast<int>(queue.size()) <= idle || static_cast<int>(threads.size()) >= maxThreads ||
                shuttingDown || !startWorkerLocked())
                wake = true;
            return true;
        }

        // Under `mutex`: false when the system made no thread. The work
        // waits for a worker there is; with none, one is asked for again
        // in a moment.
        bool startWorkerLocked() {
            auto thread = startThread([self = shared_from_this()] { self->workerLoop(); });
            if (!thread) {
                if (running == 0 && !retrying) {
                    retrying = true;
                    retryThreadStartSoon([weak = weak_from_this()] {
                        if (auto self = weak.lock()) self->retryWorker();
                    });
                }
                return false;
            }
            threads.push_back(std::move(*thread));
            ++running;
            return true;
        }

        void retryWorker() {
            std::lock_guard lock(mutex);
            retrying = false;
            if (!queue.empty() && running == 0 && !shuttingDown) startWorkerLocked();
        }

        // Under `mutex`, on a worker that leaves while the queue lives on:
        // nothing is to join it.
        void letGoOfThisThreadLocked() {
            const auto me = std::find_if(threads.begin(), threads.end(),
                                         [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
            if (me == threads.end()) return;
            me->detach();
            threads.erase(me);
        }

        // Called holding no lock (an alarm may ring at once): the entry
        // waits for `at` on its clock. Nothing once the queue shuts down.
        void schedule(Due due, Clock::Instant at) {
            const auto clock = due.clock;
            const auto state = due.state;
            DueKey key;
            {
                std::lock_guard lock(mutex);
                if (shuttingDown) return;
                key = {at, ++nextDue};
                pending.emplace(key, std::move(due));
            }
            auto stop = clock->setAlarm(at, [weak = weak_from_this(), ringing = clock.get()] {
                if (auto self = weak.lock()) self->queueDue(*ringing);
            });
            {
                std::lock_guard lock(mutex);
                if (const auto it = pending.find(key); it != pending.end()) it->second.stopAlarm = std::exchange(stop, nullptr);
            }
            // Rung, dropped or shut down meanwhile: nothing is to wait.
            if (stop) stop();
            {
                std::lock_guard guard(state->mutex);
                state->unschedule = [weak = weak_from_this(), key] {
                    if (auto self = weak.lock()) self->dropDue(key);
                };
            }
            if (state->cancelled) dropDue(key);
        }

        void dropDue(const DueKey& key) {
            decltype(pending)::node_type node;
            {
                std::lock_guard lock(mutex);
                node = pending.extract(key);
            }
            // The entry holds its clock until its alarm is stopped.
            if (!node.empty() && node.mapped().stopAlarm) node.mapped().stopAlarm();
        }

        // Queues every entry of `clock` whose time has come; a repeating one
        // waits again for its next time.
        void queueDue(const Clock& clock) {
            // Read before the runs are queued: whoever sees a run and then
            // moves a manual clock on gets the next one.
            const auto now = clock.monotonic();
            int wakes = 0;
            std::vector<Due> taken;
            std::vector<Clock::Instant> nextTimes;  // of the repeating ones taken, in order
            {
                std::lock_guard lock(mutex);
                for (auto it = pending.begin(); it != pending.end() && it->first.first <= now;) {
                    if (it->second.clock.get() != &clock) {
                        ++it;
                        continue;
                    }
                    auto& due = it->second;
                    bool wake = false;
                    if (auto work = runOf(due)) enqueueLocked(std::move(work), wake);
                    wakes += wake ? 1 : 0;
                    taken.push_back(std::move(due));
                    // Times missed up to now (a long stall, a big jump of a
                    // manual clock) fold into this one run, keeping the phase.
                    auto& again = taken.back();
                    if (again.every != Clock::Instant::duration::zero() && !again.state->cancelled &&
                        it->first.first != Clock::Instant::max()) {
                        auto next = deadlineAfter(it->first.first, again.every);
                        if (next <= now) next = deadlineAfter(next, ((now - next) / again.every + 1) * again.every);
                        nextTimes.push_back(next);
                    } else {
                        again.every = Clock::Instant::duration::zero();
                    }
                    it = pending.erase(it);
                }
            }
            for (int i = 0; i < wakes; ++i) workAvailable.notify_one();
            std::size_t repeating = 0;
            for (auto& due : taken) {
                // The alarm that rang is gone already; the others of this
                // pass need not ring.
                if (due.stopAlarm) due.stopAlarm();
                due.stopAlarm = nullptr;
                if (due.every != Clock::Instant::duration::zero()) schedule(std::move(due), nextTimes[repeating++]);
            }
        }

        // Under `mutex`: the run of a due entry, or nullptr to skip this
        // time: a repeating item's run still waiting in the queue absorbs
        // the next one, so a slow queue does not pile up runs.
        static std::function<void()> runOf(const Due& due) {
            const auto& state = due.state;
            if (state->cancelled) return nullptr;
            if (due.every == Clock::Instant::duration::zero())
                return [state, work = due.work] {
                    if (!state->cancelled) (*work)();
                };
            if (state->queued.exchange(true)) return nullptr;
            return [state, work = due.work] {
                state->queued = false;
                if (!state->cancelled) (*work)();
            };
        }

        void workerLoop();
    };

    std::shared_ptr<Core> core;
};

void DispatchQueue::setWorkerIdleTime(std::chrono::nanoseconds idle) {
    auto& core = *impl_->core;
    {
        std::lock_guard lock(core.mutex);
        core.idleEnd = idle;
    }
    core.workAvailable.notify_all();
}

namespace {
// The queue core whose worker is the calling thread.
thread_local const void* currentCore = nullptr;
thread_local const std::string* currentCoreLabel = nullptr;
}

void DispatchQueue::Impl::Core::workerLoop() {
    currentCore = this;
    currentCoreLabel = &label;
    setCurrentThreadName(label);
    std::unique_lock lock(mutex);
    for (;;) {
        ++idle;
        // A change of the idle time wakes the wait to count it anew.
        const auto since = std::chrono::steady_clock::now();
        while (queue.empty() && !shuttingDown) {
            if (kind == Kind::serial) {
                workAvailable.wait(lock);
                continue;
            }
            const auto until = deadlineAfter(since, idleEnd);
            if (std::chrono::steady_clock::now() >= until) break;
            workAvailable.wait_until(lock, until);
        }
        --idle;
        if (queue.empty()) {
            if (!shuttingDown && kind == Kind::serial) continue;
            // Shutting down, with everything queued run; or idle long
            // enough: a burst's workers don't stay for ever.
            --running;
            if (!shuttingDown) letGoOfThisThreadLocked();
            break;
        }
        auto work = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        try {
            work();
        } catch (...) {
            tellFailure("work on queue", std::current_exception(), label);
        }
        work = nullptr;  // what the work captured goes outside the lock
        lock.lock();
    }
    currentCore = nullptr;
    currentCoreLabel = nullptr;
}

DispatchQueue::DispatchQueue(std::string label, Kind kind, int maxThreads)
    : label_(std::move(label)), kind_(kind), impl_(std::make_unique<Impl>()) {
    impl_->core = std::make_shared<Impl::Core>();
    impl_->core->label = label_;
    impl_->core->kind = kind;
    impl_->core->maxThreads = kind == Kind::serial ? 1 : std::max(1, maxThreads);
}

DispatchQueue::~DispatchQueue() {
    auto& core = *impl_->core;
    std::vector<std::thread> threads;
    std::map<Impl::Core::DueKey, Impl::Core::Due> pending;
    {
        std::lock_guard lock(core.mutex);
        core.shuttingDown = true;
        pending = std::move(core.pending);
        core.pending.clear();
        // Joined below; enqueue() adds no thread once shutting down.
        threads = std::move(core.threads);
        core.threads.clear();
        core.workAvailable.notify_all();
    }
    // Work not yet due is dropped, and nothing waits for its time.
    for (auto& [key, due] : pending)
        if (due.stopAlarm) due.stopAlarm();
    pending.clear();
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // the last owner let go from inside the queue's own work
        else
            t.join();
    }
}

void DispatchQueue::async(std::function<void()> work) { impl_->core->enqueue(std::move(work)); }

void detail::submitAndWait(const std::function<bool(std::function<void()>)>& submit,
                           const std::function<void()>& work) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    } done;
    bool taken = submit([&] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Told under the lock: `done` lives on the waiter's stack.
        std::lock_guard lock(done.mutex);
        done.error = error;
        done.done = true;
        done.cv.notify_one();
    });
    if (!taken) throw std::logic_error("the queue no longer takes work");
    std::unique_lock lock(done.mutex);
    done.cv.wait(lock, [&] { return done.done; });
    if (done.error) std::rethrow_exception(done.error);
}

void DispatchQueue::sync(const std::function<void()>& work) {
    // Already on this queue: waiting for a turn could never end; running
    // here keeps the one-at-a-time order of a serial queue.
    if (isCurrent()) return work();
    detail::submitAndWait([this](std::function<void()> w) { return impl_->core->enqueue(std::move(w)); }, work);
}

DispatchWorkItem DispatchQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
    DispatchWorkItem item;
    item.state_ = std::make_shared<DispatchWorkItem::State>();
    if (delay <= std::chrono::nanoseconds::zero()) {
        async([state = item.state_, work = std::move(work)] {
            if (!state->cancelled) work();
        });
        return item;
    }
    auto clock = Clock::shared();
    const auto deadline = deadlineAfter(clock->monotonic(), delay);
    impl_->core->schedule({std::move(clock), item.state_, std::make_shared<const std::function<void()>>(std::move(work)),
                           Clock::Instant::duration::zero(), nullptr},
                          deadline);
    return item;
}

DispatchWorkItem DispatchQueue::repeating(std::chrono::nanoseconds interval, std::function<void()> work) {
    if (interval <= std::chrono::nanoseconds::zero())
        throw std::invalid_argument("a repeating interval must be positive");
    DispatchWorkItem item;
    item.state_ = std::make_shared<DispatchWorkItem::State>();
    auto clock = Clock::shared();
    const auto step = std::chrono::duration_cast<Clock::Instant::duration>(interval);
    const auto first = deadlineAfter(clock->monotonic(), step);
    impl_->core->schedule(
        {std::move(clock), item.state_, std::make_shared<const std::function<void()>>(std::move(work)), step, nullptr},
        first);
    return item;
}

bool DispatchQueue::isCurrent() const { return currentCore == impl_->core.get(); }

std::string DispatchQueue::currentLabel() { return currentCoreLabel ? *currentCoreLabel : std::string(); }

DispatchQueue& DispatchQueue::global() {
    // Never destroyed: detached tasks may still hand it work while the
    // program exits. Threads are made only when all are busy.
    static auto* queue = new DispatchQueue("tolvane.global", Kind::concurrent, 64);
    return *queue;
}

}  // namespace tolvane
