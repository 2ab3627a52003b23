#pragma once
// The instruments server's location simulation: a position given to the
// device's location services in place of its own, for as long as the
// connection that set it stays open.
//
//   auto location = co_await LocationSimulationClient::create(connection);
//   co_await location.set(48.8566, 2.3522);
//   co_await location.clear();
#include <string_view>

#include "RemoteServer.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink::dtx {

// Borrows the connection for its whole life: the replies are read from it.
class LocationSimulationClient {
public:
    static constexpr std::string_view serviceName = "com.apple.instruments.server.services.LocationSimulation";

    // Opens the service's channel. Throws the QuellinkError of makeChannel.
    static Awaitable<LocationSimulationClient> create(RemoteServerClient& connection);

    // "simulateLocationWithLatitude:longitude:" with the two archived
    // doubles, returning once the device replied (the reply isn't read
    // further). Throws QuellinkError.
    Awaitable<void> set(double latitude, double longitude);
    // "stopLocationSimulation", returning once the device replied.
    Awaitable<void> clear();

    const Channel& channel() const { return channel_; }

private:
    LocationSimulationClient(RemoteServerClient& connection, Channel channel)
        : connection_(&connection), channel_(std::move(channel)) {}
    RemoteServerClient* connection_;
    Channel channel_;
};

}  // namespace tolvane::quellink::dtx
