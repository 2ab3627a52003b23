#pragma once
// What one network of the virtual iPhone serves: RSD over RemoteXPC, and
// every service registered here, each on a port of that network. A network
// is the inside of one CDTunnel (a private network namespace where the
// kernel's TCP/IP answers) or the device's face on the local network
// (loopback here), where ports are whatever the system hands out and the
// RSD table tells the host which.
//
// Each service's code registers once per program (a static
// TunnelServiceRegistration in its .cpp), as lockdown's services do in
// DeviceServices.h:
//
//   static const TunnelServiceRegistration display{{"com.apple.coredevice.displayservice",
//       {coreDeviceEntitlement, 0, true, {}, 1},
//       [](TunnelContext& context) { return std::make_shared<MyHandler>(context); }}};
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appledevice/DeviceServices.h"
#include "appledevice/RemoteXpcServer.h"
#include "appledevice/RsdService.h"

namespace tolvane::appledevice {

class DeviceState;

// The entitlement CoreDevice's services name.
inline constexpr const char* coreDeviceEntitlement = "com.apple.private.CoreDevice.canInstallCustomerContent";

// Where a network's sockets are made.
struct ServiceNetwork {
    std::string deviceAddress;  // the address the host reaches the device at
    std::string hostAddress;    // the host's end (where the device sends datagrams)
    // A listening TCP socket on the device's address; `port` is the one the
    // RSD table asks for, which a network may replace with any free one.
    std::function<int(std::uint16_t port)> listenTcp;
    // A UDP socket bound on the device's address (0: any port).
    std::function<int(std::uint16_t port)> bindUdp;
    // A UDP or TCP socket of the network, unbound (for connecting out).
    std::function<int(int domain, int type)> openSocket;
};

// What a service's connection is given.
struct TunnelContext {
    DeviceState& device;
    const ServiceNetwork& network;
};

struct TunnelService {
    std::string name;       // its RSD name
    RsdServiceEntry entry;  // as RSD lists it; the port is handed out by the network
    // A RemoteXPC service: a fresh handler per connection.
    std::function<std::shared_ptr<RemoteXpcConnection::Handler>(TunnelContext&)> remoteXpc;
    // A plain TCP service (DTX, lockdown's own framing): the connected
    // socket, which the handler owns (a DeviceStream over it closes it),
    // served on a thread of its own until it returns.
    std::function<void(int fd, TunnelContext&)> plain;
    // Listed only while the developer disk image is mounted.
    bool developer = false;
};

class TunnelServiceRegistry : public NamedRegistry<TunnelService> {
  public:
    static TunnelServiceRegistry& builtIn();
};

struct TunnelServiceRegistration {
    explicit TunnelServiceRegistration(TunnelService service);
};

// RSD and every registered service, listening on the network until this
// ends, which closes the listeners and every connection.
class TunnelServices {
  public:
    TunnelServices(DeviceState& state, ServiceNetwork network,
                   const TunnelServiceRegistry& registry = TunnelServiceRegistry::builtIn());
    ~TunnelServices();
    TunnelServices(const TunnelServices&) = delete;
    TunnelServices& operator=(const TunnelServices&) = delete;

    // The port RSD listens on.
    std::uint16_t rsdPort() const;
    // The RSD table as the host is sent it now (with the real ports).
    std::map<std::string, RsdServiceEntry> services() const;
    const ServiceNetwork& network() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::appledevice
