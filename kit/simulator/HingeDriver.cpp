#include "simulator/HingeDriver.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <utility>

#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "simulator/SimulatorTool.h"

namespace tolvane {

namespace {

double withinHingeRange(double angle) {
    if (angle <= 0) return 0;
    return std::min(angle, 180.0);
}

const auto stepInterval =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(HingeSpring::interval));

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return displayDescription(failure);
    } catch (...) {
        return "unknown error";
    }
}

void releaseNormally(const std::vector<Waiter<bool>>& waiters) {
    for (const auto& waiter : waiters) waiter.resolve(true);
}

}  // namespace

std::shared_ptr<HingeDriver> HingeDriver::make(double angle, Send send, Settle settle) {
    return std::shared_ptr<HingeDriver>(new HingeDriver(angle, std::move(send), std::move(settle)));
}

HingeDriver::HingeDriver(double angle, Send send, Settle settle)
    : send_(std::move(send)), settle_(std::move(settle)), clock_(Clock::shared()) {
    spring_ = HingeSpring{angle, 0};
    sent_ = angle;
    target_ = angle;
}

HingeDriver::~HingeDriver() { timer_.cancel(); }

void HingeDriver::cancelTimer() {
    timer_.cancel();
    timer_ = {};
    timerNumber_ = 0;
}

std::vector<Waiter<bool>> HingeDriver::takeWaiters() { return std::exchange(waiting_, {}); }

std::int64_t HingeDriver::move(double angle, bool swing) {
    enum class Next { nothing, deliverAtOnce, animate } next = Next::nothing;
    std::uint64_t timer = 0;
    std::int64_t number = 0;
    {
        std::lock_guard lock(lock_);
        if (stopped_) return move_;
        target_ = withinHingeRange(angle);
        frequency_ = swing ? HingeSpring::swing : HingeSpring::follow;
        number = ++move_;
        moving_ = true;
        failure_ = nullptr;
        if (timerNumber_ == 0) {
            if (!swing && std::abs(target_ - spring_.angle) <= HingeSpring::jump) {
                spring_ = HingeSpring{target_, 0};
                next = Next::deliverAtOnce;
            } else {
                timer = timerNumber_ = ++timersMade_;
                tickedAt_ = clock_->monotonic() - stepInterval;
                next = Next::animate;
            }
        }
    }
    std::weak_ptr<HingeDriver> weak = weak_from_this();
    if (next == Next::deliverAtOnce) {
        queue_.async([weak] {
            if (auto self = weak.lock()) self->deliverAtOnce();
        });
    } else if (next == Next::animate) {
        auto tick = [weak, timer] {
            if (auto self = weak.lock()) self->step(timer);
        };
        // Fires now, then every interval. The step itself checks that this
        // timer still runs, so a cancelled one does nothing.
        queue_.async(tick);
        auto item = queue_.repeating(stepInterval, tick);
        std::lock_guard lock(lock_);
        if (timerNumber_ == timer)
            timer_ = item;
        else
            item.cancel();  // stopped, held or reset before it was kept
    }
    return number;
}

void HingeDriver::deliverAtOnce() {
    double angle = 0;
    std::int64_t number = 0;
    {
        std::lock_guard lock(lock_);
        if (timerNumber_ != 0 || stopped_ || !moving_ || delivered_ == move_) return;
        delivered_ = move_;
        angle = target_;
        number = move_;
    }
    deliver(angle, true, number);
}

void HingeDriver::step(std::uint64_t timer) {
    const auto now = clock_->monotonic();
    double angle = 0;
    bool settled = false;
    std::int64_t number = 0;
    {
        std::lock_guard lock(lock_);
        if (timerNumber_ == 0 || timerNumber_ != timer || stopped_) return;
        const double dt = std::clamp(std::chrono::duration<double>(now - tickedAt_).count(), 0.0, 0.05);
        tickedAt_ = now;
        settled = spring_.advance(target_, dt, frequency_, HingeSpring::rest);
        if (settled) cancelTimer();
        // A settled spring sits exactly at the target; an unsettled one is
        // already held within the hinge's range by the step.
        angle = spring_.angle;
        number = move_;
    }
    deliver(angle, settled, number);
}

void HingeDriver::deliver(double angle, bool settled, std::int64_t number) {
    try {
        send_(angle);
    } catch (...) {
        failed(std::current_exception());
        return;
    }
    {
        std::lock_guard lock(lock_);
        sent_ = angle;
    }
    if (!settled) return;
    std::weak_ptr<HingeDriver> weak = weak_from_this();
    Task<>::detached(
        [weak, angle, number] {
            std::function<bool()> isCurrent;
            Settle settle;
            {
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard lock(self->lock_);
                if (self->stopped_ || self->move_ != number) return;
                settle = self->settle_;
            }
            isCurrent = [weak, number] {
                auto self = weak.lock();
                return self && self->isCurrent(number);
            };
            if (settle) settle(angle, isCurrent);
            auto self = weak.lock();
            if (!self) return;
            std::vector<Waiter<bool>> released;
            {
                std::lock_guard lock(self->lock_);
                if (self->move_ != number || self->stopped_) return;
                self->moving_ = false;
                released = self->takeWaiters();
            }
            releaseNormally(released);
        },
        "hinge settle");
}

void HingeDriver::failed(std::exception_ptr error) {
    std::vector<Waiter<bool>> released;
    {
        std::lock_guard lock(lock_);
        cancelTimer();
        moving_ = false;
        target_ = sent_;
        spring_ = HingeSpring{sent_, 0};
        if (waiting_.empty()) failure_ = error;
        released = takeWaiters();
    }
    Log::info("simulator hinge: " + describe(error));
    for (const auto& waiter : released) waiter.fail(error);
}

void HingeDriver::arrived() {
    Waiter<bool> waiter;
    {
        std::lock_guard lock(lock_);
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        if (!moving_) return;
        waiting_.push_back(waiter);
    }
    waiter.wait();
}

bool HingeDriver::isCurrent(std::int64_t number) const {
    std::lock_guard lock(lock_);
    return !stopped_ && move_ == number;
}

void HingeDriver::hold() {
    std::lock_guard lock(lock_);
    if (stopped_) return;
    cancelTimer();
    ++move_;
    moving_ = true;
}

void HingeDriver::reset(double angle, bool keepingSent) {
    std::vector<Waiter<bool>> released;
    {
        std::lock_guard lock(lock_);
        cancelTimer();
        const double to = keepingSent ? sent_ : withinHingeRange(angle);
        sent_ = to;
        target_ = to;
        spring_ = HingeSpring{to, 0};
        ++move_;
        moving_ = false;
        released = takeWaiters();
    }
    releaseNormally(released);
}

void HingeDriver::stop() {
    std::vector<Waiter<bool>> released;
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
        cancelTimer();
        moving_ = false;
        failure_ = nullptr;
        released = takeWaiters();
    }
    releaseNormally(released);
}

double HingeDriver::sent() const {
    std::lock_guard lock(lock_);
    return sent_;
}

double HingeDriver::target() const {
    std::lock_guard lock(lock_);
    return target_;
}

HingeSpring HingeDriver::spring() const {
    std::lock_guard lock(lock_);
    return spring_;
}

std::int64_t HingeDriver::currentMove() const {
    std::lock_guard lock(lock_);
    return move_;
}

bool HingeDriver::isMoving() const {
    std::lock_guard lock(lock_);
    return moving_;
}

std::size_t HingeDriver::waiters() const {
    std::lock_guard lock(lock_);
    return waiting_.size();
}

bool HingeDriver::isAnimating() const {
    std::lock_guard lock(lock_);
    return timerNumber_ != 0;
}

const SimulatorTool& foldTool() {
    static const SimulatorTool tool{"fold", R"objc(// fold -position=<open|book|closed> -wait: swaps the simulator's displays into a posture.
#import <Foundation/Foundation.h>
#import <objc/message.h>
#include <dlfcn.h>

typedef struct {
    int64_t a;
    double b;
    int64_t c;
    int64_t d;
    BOOL e;
    int64_t f;
    double g;
    double h;
} SwapSettings;

typedef BOOL (*SwapSettingsFromArguments)(NSArray<NSString *> *, SwapSettings *, NSError **);

int main(int argc, const char *argv[]) {
    @autoreleasepool {
        dlopen("/System/Library/PrivateFrameworks/SpringBoardServices.framework/SpringBoardServices", RTLD_NOW);
        dlopen("/System/Library/PrivateFrameworks/SpringBoardFoundation.framework/SpringBoardFoundation", RTLD_NOW);
        NSMutableArray<NSString *> *arguments = [NSMutableArray array];
        for (int i = 1; i < argc; i++) [arguments addObject:[NSString stringWithUTF8String:argv[i]]];
        SwapSettingsFromArguments settingsFromArguments =
            (SwapSettingsFromArguments)dlsym(RTLD_DEFAULT, "SBFDisplayToolSwapSettingsFromArguments");
        Class serviceClass = NSClassFromString(@"SBSDisplayToolService");
        if (settingsFromArguments == NULL || serviceClass == nil) {
            fputs("this simulator can't fold\n", stderr);
            return 2;
        }
        SwapSettings settings = {0};
        NSError *refusal = nil;
        if (!settingsFromArguments(arguments, &settings, &refusal)) {
            fprintf(stderr, "%s\n", refusal != nil ? refusal.description.UTF8String : "bad arguments");
            return 3;
        }
        id service = [[serviceClass alloc] init];
        dispatch_semaphore_t swapped = dispatch_semaphore_create(0);
        void (^completion)(void) = ^{
            dispatch_semaphore_signal(swapped);
        };
        ((void (*)(id, SEL, SwapSettings, id))objc_msgSend)(service, NSSelectorFromString(@"swapDisplayWithSettings:completion:"),
                                                          settings, completion);
        long timedOut = dispatch_semaphore_wait(swapped, dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_SEC));
        ((void (*)(id, SEL))objc_msgSend)(service, NSSelectorFromString(@"invalidate"));
        if (timedOut != 0) {
            fputs("the display swap didn't finish\n", stderr);
            return 4;
        }
        puts("folded");
        return 0;
    }
}
)objc",
                                    SimulatorTool::entitlementsPlist({"com.apple.springboard.sbdisplay.service"})};
    return tool;
}

namespace {

std::vector<std::string> foldArguments(FoldPosture posture) {
    return {"-position=" + std::string(rawValue(posture)), "-wait"};
}

template <class Run>
void foldWith(Run&& run) {
    try {
        run();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        throw TolvaneError("Couldn't fold the simulator: " + displayDescription(failure));
    }
}

}  // namespace

void swapDisplays(FoldPosture posture, const std::string& udid, const std::string& developerFolder) {
    foldWith([&] { foldTool().run(udid, foldArguments(posture), 40, developerFolder); });
}

void swapDisplays(FoldPosture posture, const std::string& udid) {
    foldWith([&] { foldTool().run(udid, foldArguments(posture), 40); });
}

}  // namespace tolvane
