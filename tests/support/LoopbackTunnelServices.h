#pragma once
// The virtual iPhone's services hosted in the test: a device state in a
// temporary home and the services of a registry the test chooses, listening
// on ::1 at ports the system hands out, with RSD telling which. A host
// reaches them with plain TCP to ::1 (`LoopbackProvider`, or a CoreDevice
// link whose device address is ::1). Tests that include this link the
// virtual iPhone's library.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoopbackServiceNetwork.h"
#include "TestSupport.h"
#include "appledevice/DeviceState.h"
#include "appledevice/NetworkFace.h"
#include "appledevice/TunnelServices.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RsdProvider.h"

namespace tolvane::testing {

class LoopbackTunnelServices {
public:
    explicit LoopbackTunnelServices(const appledevice::TunnelServiceRegistry& registry, bool developerImage = true)
        : state_(appledevice::DeviceHome(home_.path()), appledevice::DeviceIdentity{}) {
        state_.setDeveloperImageMounted(developerImage);
        services_ = std::make_unique<appledevice::TunnelServices>(state_, loopbackServiceNetworkV6(), registry);
    }
    // These services alone.
    explicit LoopbackTunnelServices(std::vector<appledevice::TunnelService> services, bool developerImage = true)
        : LoopbackTunnelServices(*registryOf(std::move(services)), developerImage) {}

    appledevice::DeviceState& state() { return state_; }
    std::uint16_t rsdPort() const { return services_->rsdPort(); }

private:
    static std::unique_ptr<appledevice::TunnelServiceRegistry> registryOf(std::vector<appledevice::TunnelService> list) {
        auto registry = std::make_unique<appledevice::TunnelServiceRegistry>();
        for (auto& service : list) registry->add(std::move(service));
        return registry;
    }

    TempDir home_;
    appledevice::DeviceState state_;
    std::unique_ptr<appledevice::TunnelServices> services_;
};

// Opens device ports on ::1.
class LoopbackProvider : public quellink::RsdProvider {
public:
    quellink::Awaitable<quellink::OwnedStream> connectToServicePort(std::uint16_t port) override {
        try {
            co_return co_await quellink::SocketStream::connectTcp("::1", port);
        } catch (const quellink::IoError& error) {
            throw quellink::QuellinkError::socket(error);
        }
    }
};

}  // namespace tolvane::testing
