#pragma once
// Walks a route on a device that only takes single positions: the first
// place at once, then the place reached each second after, until the end of
// the route, five failed sends in a row, a stop, a close or the next route.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "simulator/SimulatedLocation.h"

namespace tolvane {

class LocationRoutePlayer {
public:
    // Puts one position (latitude, longitude in degrees) on the device;
    // blocks until it is there and throws when it could not be put.
    using Send = std::function<void(double latitude, double longitude)>;

    struct Progress {
        std::optional<LocationRoute> current;           // the route playing, or the last one played
        std::optional<LocationCoordinate> lastPlace;    // the last place sent for it
    };

    LocationRoutePlayer();
    // Leaves a running playback alone: it keeps sending until it ends and
    // records nothing.
    ~LocationRoutePlayer();
    LocationRoutePlayer(const LocationRoutePlayer&) = delete;
    LocationRoutePlayer& operator=(const LocationRoutePlayer&) = delete;

    // Stops what plays now, sends the route's first place and starts the
    // playback; returns once both are done. Throws "A route needs at least
    // two places", "The session ended" after close(), or the first send's
    // failure.
    void play(const LocationRoute& route, Send send);
    // Stops what plays; the route it stopped and the last place sent for
    // it, read in the same step.
    Progress stop();
    // Stops, and every later play fails.
    void close();

    // current and lastPlace, read together.
    Progress progress() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tolvane
