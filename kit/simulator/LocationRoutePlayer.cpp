#include "simulator/LocationRoutePlayer.h"

#include <chrono>

#include "foundation/Clock.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

struct LocationRoutePlayer::State {
    UnfairLock lock;
    Task<> task;
    std::optional<LocationRoute> current;
    std::optional<LocationCoordinate> lastPlace;
    std::int64_t generation = 0;
    bool closed = false;

    // Clears the route and moves the generation on; answers the task to
    // cancel once the lock is released.
    Task<> takeForStop() {
        Task<> taken = std::move(task);
        task = Task<>();
        current.reset();
        lastPlace.reset();
        ++generation;
        return taken;
    }
};

namespace {

using namespace std::chrono_literals;

// A run of this many failed sends in a row ends playback.
constexpr int failedSendsRetried = 4;

}  // namespace

LocationRoutePlayer::LocationRoutePlayer() : state_(std::make_shared<State>()) {}

LocationRoutePlayer::~LocationRoutePlayer() = default;

void LocationRoutePlayer::play(const LocationRoute& route, Send send) {
    if (route.waypoints.size() < 2) throw TolvaneError::localized("A route needs at least two places");
    stop();
    auto generation = state_->lock.around([&]() -> std::optional<std::int64_t> {
        if (state_->closed) return std::nullopt;
        return state_->generation;
    });
    if (!generation) throw TolvaneError::localized("The session ended");

    const auto& first = route.waypoints.front();
    send(first.latitude, first.longitude);
    // The route's time runs on the monotonic clock: setting the wall clock
    // neither jumps nor stalls it.
    auto start = Clock::shared()->monotonic();

    state_->lock.around([&] {
        if (state_->generation != *generation || state_->closed) return;
        state_->current = route;
        state_->lastPlace = first;
        state_->task = Task<>::spawn(
            [weakState = std::weak_ptr<State>(state_), route, send = std::move(send), start,
             generation = *generation] {
                // One place each second after the first until the route's
                // end; failed sends are retried on the next ticks until too
                // many come in a row.
                const double duration = route.duration();
                int failures = 0;
                for (;;) {
                    try {
                        this_task::sleep(1s);
                    } catch (const CancellationError&) {
                        // A cut-short sleep is no error; the check below ends the task.
                    }
                    if (this_task::isCancelled()) return;
                    double elapsed = std::chrono::duration<double>(Clock::shared()->monotonic() - start).count();
                    auto place = route.position(elapsed);
                    if (!place) return;
                    try {
                        send(place->latitude, place->longitude);
                    } catch (const CancellationError&) {
                        return;
                    } catch (...) {
                        if (failures < failedSendsRetried && elapsed < duration) {
                            ++failures;
                            continue;
                        }
                        return;
                    }
                    // A newer route's progress is never overwritten by this one.
                    if (auto state = weakState.lock())
                        state->lock.around([&] {
                            if (state->generation == generation) state->lastPlace = *place;
                        });
                    if (elapsed >= duration) return;
                    failures = 0;
                }
            },
            "tolvane.location-route");
    });
}

LocationRoutePlayer::Progress LocationRoutePlayer::stop() {
    Progress stopped;
    Task<> taken = state_->lock.around([&] {
        stopped = Progress{state_->current, state_->lastPlace};
        return state_->takeForStop();
    });
    taken.cancel();
    return stopped;
}

void LocationRoutePlayer::close() {
    Task<> taken = state_->lock.around([&] {
        state_->closed = true;
        return state_->takeForStop();
    });
    taken.cancel();
}

LocationRoutePlayer::Progress LocationRoutePlayer::progress() const {
    return state_->lock.around([&] { return Progress{state_->current, state_->lastPlace}; });
}

}  // namespace tolvane
