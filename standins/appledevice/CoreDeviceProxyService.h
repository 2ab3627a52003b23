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

}  // namespace tolvane::appledevice
