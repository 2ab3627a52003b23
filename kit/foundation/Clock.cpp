#include "foundation/Clock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Task.h"

namespace tolvane {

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
};

// The process clock outlives every static, since detached threads may still
// sleep on it while the program exits.
struct SharedClock {
    std::mutex mutex;
    std::shared_ptr<Clock> clock;
};

SharedClock& sharedClock() {
    static auto* shared = new SharedClock{{}, Clock::system()};
    return *shared;
}

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

std::shared_ptr<Clock> Clock::shared() {
    auto& s = sharedClock();
    std::lock_guard lock(s.mutex);
    return s.clock;
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    auto& s = sharedClock();
    std::shared_ptr<Clock> previous;  // released outside the lock
    std::lock_guard lock(s.mutex);
    previous = std::exchange(s.clock, clock ? std::move(clock) : system());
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

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(impl_->mutex);
    impl_->mono += std::chrono::duration_cast<Instant::duration>(by);
    impl_->wall += std::chrono::duration_cast<WallTime::duration>(by);
    // Woken sleepers leave the count here, not when their thread gets to run,
    // so a test that waits for the next sleeper does not see the old one.
    auto now = impl_->mono;
    std::erase_if(impl_->sleepers, [&](Impl::Sleeper* s) {
        if (s->deadline > now) return false;
        s->woken = true;
        return true;
    });
    impl_->changed.notify_all();
}

void ManualClock::stepWall(std::chrono::nanoseconds by) {
    std::lock_guard lock(impl_->mutex);
    impl_->wall += std::chrono::duration_cast<WallTime::duration>(by);
}

int ManualClock::sleepers() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->sleepers.size());
}

bool ManualClock::waitForSleepers(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return static_cast<int>(impl_->sleepers.size()) >= n; });
}

bool ManualClock::waitForSleeper(std::thread::id thread, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return std::any_of(impl_->sleepers.begin(), impl_->sleepers.end(),
                           [&](const Impl::Sleeper* s) { return s->thread == thread; });
    });
}

double hostMediaTime() {
    return std::chrono::duration<double>(Clock::shared()->monotonic().time_since_epoch()).count();
}

}  // namespace tolvane
