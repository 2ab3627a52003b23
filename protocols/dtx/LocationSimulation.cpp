#include "LocationSimulation.h"

#include <utility>
#include <vector>

#include "KeyedArchive.h"

namespace tolvane::quellink::dtx {

Awaitable<LocationSimulationClient> LocationSimulationClient::create(RemoteServerClient& connection) {
    auto channel = co_await connection.makeChannel(std::string(serviceName));
    co_return LocationSimulationClient(connection, std::move(channel));
}

Awaitable<void> LocationSimulationClient::set(double latitude, double longitude) {
    std::vector<AuxValue> arguments{AuxValue::array(archive(PropertyList(latitude))),
                                    AuxValue::array(archive(PropertyList(longitude)))};
    co_await channel_.callMethod(PropertyList("simulateLocationWithLatitude:longitude:"), std::move(arguments), true);
    co_await connection_->readMessage(channel_.channelCode);
}

Awaitable<void> LocationSimulationClient::clear() {
    co_await channel_.callMethod(PropertyList("stopLocationSimulation"), std::nullopt, true);
    co_await connection_->readMessage(channel_.channelCode);
}

}  // namespace tolvane::quellink::dtx
