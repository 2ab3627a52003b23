#pragma once
// The CoreDevice proxy, "com.apple.internal.devicecompute.CoreDeviceProxy"
// (TLS): its CDTunnel handshake answer, then raw IP packets both ways
// between the host and the device's side of the tunnel.
//
// Handshake packets either way: the 8 bytes "CDTunnel", a 16-bit big-endian
// body length, a JSON body. The host asks {"mtu":…,"type":"clientHandshakeRequest"};
// the device answers with the host's address and netmask, the MTU, its own
// address and its RSD port.
#include <cstdint>
#include <string>

namespace tolvane::appledevice {

class DeviceState;
class DeviceStream;

inline constexpr const char* coreDeviceProxyServiceName = "com.apple.internal.devicecompute.CoreDeviceProxy";

struct TunnelAddresses {
    std::string client;  // the host's address in the tunnel
    std::string server;  // the device's
    std::string netmask;
    std::uint16_t mtu = 16000;
    std::uint16_t rsdPort = 0;
};

// A fresh pair of addresses in a random unique-local /64.
TunnelAddresses newTunnelAddresses(std::uint16_t rsdPort);

// Reads the host's handshake request; false for anything that is not one
// (wrong magic, not JSON, not the request type).
bool readTunnelRequest(DeviceStream& stream);
void sendTunnelAnswer(DeviceStream& stream, const TunnelAddresses& addresses);

// The device's side of a whole CDTunnel on a stream already secured: the
// request and answer, then the host's packets into a fresh kernel tunnel
// whose services serve RSD, until the host leaves. Without a kernel tunnel
// on this machine the answer is sent and the packets are dropped.
void serveTunnel(DeviceStream& stream, DeviceState& device);

}  // namespace tolvane::appledevice
