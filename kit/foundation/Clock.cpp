#include "foundation/Clock.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/Task.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

using AlarmKey = std::pair<Clock::Instant, std::uint64_t>;

void ringQuietly(const std::function<void()>& ring) {
    try {
        ring();
    } catch (...) {
    }
}

// The system clock's alarms: one thread asleep until the earliest of them,
// however many are set (every delayed run of every queue is one).
class SystemAlarms {
public:
    static SystemAlarms& shared() {
        // Never destroyed: alarms may be set while the program exits.
        static auto* alarms = new SystemAlarms;
        return *alarms;
    }

    std::function<void()> set(Clock::Instant deadline, std::function<void()> ring) {
        std::unique_lock lock(mutex_);
        const AlarmKey key{deadline, ++serial_};
        const bool earliest = due_.empty() || key < due_.begin()->first;
        due_.emplace(key, std::move(ring));
        // A thread the system refuses now is asked for again by the next
        // alarm set; those set meanwhile wait for it.
        startLocked();
        lock.unlock();
        if (earliest) changed_.notify_one();
        return [this, key] {
            std::lock_guard guard(mutex_);
            due_.erase(key);
        };
    }

    bool start() {
        std::lock_guard lock(mutex_);
        return startLocked();
    }

private:
  bool startLocked() {
      if (started_) return true;
      // The thread takes no signal meant for the process (a program may
      // wait for its termination signals on a thread of its own); blocked
      // before it starts, none reaches it in between.
      sigset_t all, previous;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &previous);
      started_ = startDetachedThread([this] { run(); });
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return started_;
  }

    void run() {
        setCurrentThreadName("tolvane.alarms");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (due_.empty() || due_.begin()->first.first == Clock::Instant::max()) {
                changed_.wait(lock);
                continue;
            }
            const auto first = due_.begin()->first.first;
            if (std::chrono::steady_clock::now() < first) {
                changed_.wait_until(lock, first);
                continue;
            }
            auto ring = std::move(due_.begin()->second);
            due_.erase(due_.begin());
            lock.unlock();
            ringQuietly(ring);
            ring = nullptr;  // what it captured goes outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;  // an earlier alarm came
    std::map<AlarmKey, std::function<void()>> due_;
    std::uint64_t serial_ = 0;
    bool started_ = false;
};

}  // namespace

bool startAlarmThread() noexcept {
    try {
        return SystemAlarms::shared().start();
    } catch (...) {
        return false;
    }
}

namespace {

// The alarms' thread starts with the program, when the system is least
// likely to refuse a thread: every thread refused later is asked for again
// from it, so it must be there before the first refusal.
[[maybe_unused]] const bool alarmsRunFromTheStart = startAlarmThread();

}  // namespace

namespace {

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    Instant monotonic() const override { return std::chrono::steady_clock::now(); }

    void sleepUntil(Instant deadline) override {
        this_task::checkCancellation();
        // A deadline already past asks for no wait: a timed wait on the
        // condition would still put the thread to sleep until the timer
        // fires, up to the timer slack later.
        if (deadline <= monotonic()) return;
        struct Wake {
            std::mutex mutex;
            std::condition_variable cv;
            bool cancelled = false;
        } wake;
        auto handler = this_task::onCancelWake(wake.mutex, wake.cv, wake.cancelled);
        std::unique_lock lock(wake.mutex);
        wake.cv.wait_until(lock, deadline, [&] { return wake.cancelled; });
        if (wake.cancelled) throw CancellationError();
    }

    std::function<void()> setAlarm(Instant deadline, std::function<void()> ring) override {
        return SystemAlarms::shared().set(deadline, std::move(ring));
    }
};

// The process clock outlives every static, since detached threads may still
// sleep on it while the program exits.
struct SharedClock {
    std::mutex mutex;
    std::shared_ptr<Clock> clock;
    // While the shared clock is the system clock, which lives as long as the
    // process, a reader takes it without the lock and without a count: every
    // thread reads the clock many times a call, and one lock and one count
    // for all of them made the threads take turns.
    std::atomic<bool> isSystem{true};
};

SharedClock& sharedClock() {
    static auto* shared = new SharedClock{{}, Clock::system()};
    return *shared;
}

}  // namespace

std::function<void()> Clock::setAlarm(Instant deadline, std::function<void()> ring) {
    const auto sleeper = Task<void>::detached(
        [this, keep = weak_from_this().lock(), deadline, ring = std::move(ring)] {
            sleepUntil(deadline);
            ringQuietly(ring);
        },
        "tolvane.alarm");
    return [sleeper] { sleeper.cancel(); };
}

std::shared_ptr<Clock> Clock::system() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

std::shared_ptr<Clock> Clock::shared() {
    auto& s = sharedClock();
    if (s.isSystem.load(std::memory_order_acquire)) {
        static Clock* const systemClock = system().get();
        // Owns nothing: the system clock is never destroyed.
        return std::shared_ptr<Clock>(std::shared_ptr<Clock>(), systemClock);
    }
    std::lock_guard lock(s.mutex);
    return s.clock;
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    auto& s = sharedClock();
    std::shared_ptr<Clock> previous;  // released outside the lock
    std::lock_guard lock(s.mutex);
    previous = std::exchange(s.clock, clock ? std::move(clock) : system());
    s.isSystem.store(s.clock == system(), std::memory_order_release);
}

struct ManualClock::Impl {
    struct Sleeper {
        Instant deadline;
        std::thread::id thread = std::this_thread::get_id();
        bool woken = false;
        bool cancelled = false;
    };

    mutable std::mutex mutex;
    // Told of every change: time moved, a sleeper came or went.
    mutable std::condition_variable changed;
    WallTime wall;
    Instant mono;
    std::vector<Sleeper*> sleepers;  // asleep and not yet woken
    std::map<AlarmKey, std::function<void()>> alarms;  // set and not yet rung
    std::uint64_t alarmSerial = 0;

    int waiting() const { return static_cast<int>(sleepers.size() + alarms.size()); }

    void remove(Sleeper* s) { sleepers.erase(std::remove(sleepers.begin(), sleepers.end(), s), sleepers.end()); }
};

ManualClock::ManualClock(WallTime start) : impl_(std::make_unique<Impl>()) {
    impl_->wall = start;
    impl_->mono = Instant(std::chrono::hours(1));
}

ManualClock::~ManualClock() = default;

Clock::WallTime ManualClock::now() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->wall;
}

Clock::Instant ManualClock::monotonic() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mono;
}

void ManualClock::sleepUntil(Instant deadline) {
    this_task::checkCancellation();
    Impl* impl = impl_.get();
    Impl::Sleeper me{deadline};
    auto handler = this_task::onCancel([impl, &me] {
        std::lock_guard lock(impl->mutex);
        me.cancelled = true;
        impl->remove(&me);
        impl->changed.notify_all();
    });
    std::unique_lock lock(impl->mutex);
    if (me.cancelled) throw CancellationError();
    if (impl->mono >= deadline) return;
    impl->sleepers.push_back(&me);
    impl->changed.notify_all();
    impl->changed.wait(lock, [&] { return me.woken || me.cancelled; });
    if (!me.woken) throw CancellationError();
}

std::function<void()> ManualClock::setAlarm(Instant deadline, std::function<void()> ring) {
    Impl* impl = impl_.get();
    std::unique_lock lock(impl->mutex);
    if (impl->mono >= deadline) {
        lock.unlock();
        ringQuietly(ring);
        return [] {};
    }
    const AlarmKey key{deadline, ++impl->alarmSerial};
    impl->alarms.emplace(key, std::move(ring));
    impl->changed.notify_all();
    return [impl, key] {
        std::lock_guard guard(impl->mutex);
        if (impl->alarms.erase(key)) impl->changed.notify_all();
    };
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::vector<std::function<void()>> rings;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->mono += std::chrono::duration_cast<Instant::duration>(by);
        impl_->wall += std::chrono::duration_cast<WallTime::duration>(by);
        // Woken sleepers leave the count here, not when their thread gets to
        // run, so a test that waits for the next sleeper does not see the old
        // one; so do the alarms that come due.
        auto now = impl_->mono;
        std::erase_if(impl_->sleepers, [&](Impl::Sleeper* s) {
            if (s->deadline > now) return false;
            s->woken = true;
            return true;
        });
        auto& alarms = impl_->alarms;
        while (!alarms.empty() && alarms.begin()->first.first <= now) {
            rings.push_back(std::move(alarms.begin()->second));
            alarms.erase(alarms.begin());
        }
        impl_->changed.notify_all();
    }
    for (const auto& ring : rings) ringQuietly(ring);
}

void ManualClock::stepWall(std::chrono::nanoseconds by) {
    std::lock_guard lock(impl_->mutex);
    impl_->wall += std::chrono::duration_cast<WallTime::duration>(by);
}

int ManualClock::sleepers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->waiting();
}

bool ManualClock::waitForSleepers(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->waiting() >= n; });
}

bool ManualClock::waitForSleeper(std::thread::id thread, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return std::any_of(impl_->sleepers.begin(), impl_->sleepers.end(),
                           [&](const Impl::Sleeper* s) { return s->thread == thread; });
    });
}

bool ManualClock::waitForThreadSleepingUntil(Instant deadline, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return std::any_of(impl_->sleepers.begin(), impl_->sleepers.end(),
                           [&](const Impl::Sleeper* s) { return s->deadline == deadline; });
    });
}

double hostMediaTime() {
    return std::chrono::duration<double>(Clock::shared()->monotonic().time_since_epoch()).count();
}

}  // namespace tolvane
