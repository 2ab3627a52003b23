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
#include <vector>

#include <fmt/core.h>
#include <pthread.h>

#include "foundation/Clock.h"
#include "foundation/Task.h"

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
    detail::TaskStatePtr timer;       // the task waiting for the item's time; set before the item is handed out
    std::atomic<bool> queued{false};  // a repeating item's run is waiting in the queue
};

void DispatchWorkItem::cancel() const {
    if (!state_) return;
    state_->cancelled = true;
    if (state_->timer) detail::cancelTask(state_->timer);  // wakes its sleep, so the thread ends now
}

bool DispatchWorkItem::isCancelled() const { return state_ && state_->cancelled.load(); }

namespace {

void reportFailure(const std::string& label, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        fmt::print(stderr, "{}: work on queue \"{}\" failed: {}\n", program_invocation_short_name, label,
                   e.what());
    } catch (...) {
        fmt::print(stderr, "{}: work on queue \"{}\" failed\n", program_invocation_short_name, label);
    }
}

}  // namespace

// Shared with the queue's threads and timers, which may outlive the
// DispatchQueue object by the moment it takes them to notice shutdown.
struct DispatchQueue::Impl {
    struct Core : std::enable_shared_from_this<Core> {
        // Delayed work waiting for its time. Each entry has a timer thread
        // asleep on its clock; the first timer to wake queues every entry
        // that is due, in order of time and then of scheduling, so a manual
        // clock moved past several entries runs them in a fixed order.
        struct Due {
            const Clock* clock;
            // The work to queue, or nullptr to skip this time.
            std::function<std::function<void()>()> take;
        };
        using DueKey = std::pair<Clock::Instant, std::uint64_t>;

        std::string label;
        Kind kind;
        int maxThreads;

        std::mutex mutex;
        std::condition_variable workAvailable;
        std::deque<std::function<void()>> queue;
        std::vector<std::thread> threads;
        int running = 0;  // worker threads that have not left their loop
        int idle = 0;
        bool shuttingDown = false;
        std::uint64_t nextTimer = 0;
        std::map<std::uint64_t, detail::TaskStatePtr> timers;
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
            if (static_cast<int>(queue.size()) > idle && static_cast<int>(threads.size()) < maxThreads &&
                !shuttingDown) {
                threads.emplace_back([self = shared_from_this()] { self->workerLoop(); });
                ++running;
            } else {
                wake = true;
            }
            return true;
        }

        DueKey addDue(Clock::Instant deadline, const Clock* clock, std::function<std::function<void()>()> take) {
            std::lock_guard lock(mutex);
            DueKey key{deadline, ++nextDue};
            pending.emplace(key, Due{clock, std::move(take)});
            return key;
        }

        void dropDue(const DueKey& key) {
            std::lock_guard lock(mutex);
            pending.erase(key);
        }

        // Queues every entry of `clock` whose time has come.
        void queueDue(const Clock& clock) {
            auto now = clock.monotonic();
            int wakes = 0;
            {
                std::lock_guard lock(mutex);
                for (auto it = pending.begin(); it != pending.end() && it->first.first <= now;) {
                    if (it->second.clock != &clock) {
                        ++it;
                        continue;
                    }
                    bool wake = false;
                    if (auto work = it->second.take()) enqueueLocked(std::move(work), wake);
                    wakes += wake ? 1 : 0;
                    it = pending.erase(it);
                }
            }
            for (int i = 0; i < wakes; ++i) workAvailable.notify_one();
        }

        void workerLoop();
        // Runs body(core) on a task of its own, cancelled when the queue
        // goes; nullptr once the queue shuts down.
        detail::TaskStatePtr startTimer(std::function<void(Core&)> body);
    };

    std::shared_ptr<Core> core;
};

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
        workAvailable.wait(lock, [&] { return !queue.empty() || shuttingDown; });
        --idle;
        if (queue.empty()) {  // shutting down, and everything queued has run
            --running;
            break;
        }
        auto work = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        try {
            work();
        } catch (...) {
            reportFailure(label, std::current_exception());
        }
        work = nullptr;  // what the work captured goes outside the lock
        lock.lock();
    }
    currentCore = nullptr;
    currentCoreLabel = nullptr;
}

detail::TaskStatePtr DispatchQueue::Impl::Core::startTimer(std::function<void(Core&)> body) {
    std::lock_guard lock(mutex);
    if (shuttingDown) return nullptr;
    auto id = ++nextTimer;
    // Started under the lock, so the timer's own removal (which takes the
    // lock) always finds its entry.
    auto state = detail::startTask(
        [self = shared_from_this(), id, body = std::move(body)] {
            try {
                body(*self);
            } catch (const CancellationError&) {
            }
            std::lock_guard lock(self->mutex);
            self->timers.erase(id);
        },
        label, false, false);
    timers.emplace(id, state);
    return state;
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
    std::map<std::uint64_t, detail::TaskStatePtr> timers;
    {
        std::lock_guard lock(core.mutex);
        core.shuttingDown = true;
        timers = core.timers;
        // Joined below; enqueue() adds no thread once shutting down.
        threads = std::move(core.threads);
        core.threads.clear();
        core.workAvailable.notify_all();
    }
    for (auto& [id, timer] : timers) detail::cancelTask(timer);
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
    auto run = [state = item.state_, work = std::move(work)] {
        if (!state->cancelled) work();
    };
    if (delay <= std::chrono::nanoseconds::zero()) {
        async(std::move(run));
        return item;
    }
    auto clock = Clock::shared();
    auto deadline = deadlineAfter(clock->monotonic(), delay);
    auto key = impl_->core->addDue(deadline, clock.get(),
                                   [run = std::move(run)]() -> std::function<void()> { return run; });
    item.state_->timer = impl_->core->startTimer([clock, key](Impl::Core& core) {
        try {
            clock->sleepUntil(key.first);
        } catch (const CancellationError&) {
            core.dropDue(key);
            throw;
        }
        core.queueDue(*clock);
    });
    if (!item.state_->timer) impl_->core->dropDue(key);
    return item;
}

DispatchWorkItem DispatchQueue::repeating(std::chrono::nanoseconds interval, std::function<void()> work) {
    if (interval <= std::chrono::nanoseconds::zero())
        throw std::invalid_argument("a repeating interval must be positive");
    DispatchWorkItem item;
    item.state_ = std::make_shared<DispatchWorkItem::State>();
    auto clock = Clock::shared();
    auto step = std::chrono::duration_cast<Clock::Instant::duration>(interval);
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    // A run still waiting in the queue absorbs the next one, so a slow queue
    // does not pile up runs.
    auto take = [state = item.state_, shared]() -> std::function<void()> {
        if (state->cancelled || state->queued.exchange(true)) return nullptr;
        return [state, shared] {
            state->queued = false;
            if (!state->cancelled) (*shared)();
        };
    };
    // The first time is fixed now, not when the timer thread gets going.
    auto first = deadlineAfter(clock->monotonic(), step);
    item.state_->timer = impl_->core->startTimer([clock, step, take, first](Impl::Core& core) {
        auto next = first;
        for (;;) {
            auto key = core.addDue(next, clock.get(), take);
            try {
                clock->sleepUntil(next);
            } catch (const CancellationError&) {
                core.dropDue(key);
                throw;
            }
            // Read before the run is queued: whoever sees the run and then
            // moves a manual clock on gets the next one.
            auto woke = clock->monotonic();
            core.queueDue(*clock);
            // Times missed up to the wake (a long stall, a big jump of a
            // manual clock) fold into this one run, keeping the phase.
            if (next == Clock::Instant::max()) return;  // an interval too long to ever come round again
            next = deadlineAfter(next, step);
            if (next <= woke) next = deadlineAfter(next, ((woke - next) / step + 1) * step);
        }
    });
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
