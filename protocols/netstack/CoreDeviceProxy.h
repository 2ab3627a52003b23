#pragma once
// The lockdown service "com.apple.internal.devicecompute.CoreDeviceProxy":
// a CDTunnel exchange over the service connection, after which the
// connection carries the device tunnel's raw IP packets. The software
// tunnel turns that packet stream into a user-space TCP/IP endpoint.
#include <string>

#include "CdTunnel.h"
#include "NetStack.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkService.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::quellink {

// connect(provider), the generic lockdown service connect, ends in fromStream.
class CoreDeviceProxy : public QuellinkService<CoreDeviceProxy> {
public:
    static constexpr std::string_view serviceName = "com.apple.internal.devicecompute.CoreDeviceProxy";

    // Takes the stream out of the framed connection and runs the CDTunnel
    // exchange on it.
    static Awaitable<CoreDeviceProxy> fromStream(Quellink connection);
    // The exchange on a bare stream.
    static Awaitable<CoreDeviceProxy> fromPackets(OwnedStream stream);

    explicit CoreDeviceProxy(CdTunnel tunnel);
    CoreDeviceProxy(CoreDeviceProxy&&) noexcept = default;
    CoreDeviceProxy& operator=(CoreDeviceProxy&&) noexcept = default;
    ~CoreDeviceProxy();

    const TunnelInfo& info() const noexcept { return info_; }
    // CoreDeviceProxy { info: TunnelInfo { … } }
    std::string debugText() const;

    // The largest TCP payload per segment for a tunnel MTU: min(mtu, 8192) - 60.
    static std::uint16_t maxSegmentSizeFor(std::uint16_t mtu);

    // Consumes the proxy: an endpoint of the user-space stack over its
    // stream, this side at the client address, the device at the server
    // address. Throws AddrParseError for an address that is no IP address,
    // and InvalidArgument for addresses of two families or an MTU below 60.
    netstack::Endpoint createSoftwareTunnel() &&;

private:
    TunnelInfo info_;
    OwnedStream stream_;
};

}  // namespace tolvane::quellink
