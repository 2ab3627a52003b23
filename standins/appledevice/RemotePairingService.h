#pragma once
// The virtual iPhone's remote-pairing responder: RPPairing frames (plain,
// and encrypted once pair-verify has made the main ciphers), pair-setup with
// SRP-6a and the PIN it shows on its screen while pairing, pair-verify
// signed with the device's own Ed25519 identity (kept in its home), and the
// tunnel control request "createListener", which starts the device's
// TLS-PSK tunnel listener with the pair-verify secret.
//
// It answers on the lockdown service "com.apple.dt.remotepairingdeviced.lockdown"
// (registered in DeviceServices) and on a TCP control port of a network face
// (RemotePairingControl).
//
//   <home>/remotepairing/identity.plist          the device's Ed25519 seed and identifier
//   <home>/remotepairing/hosts/<identifier>.plist a paired host's public key
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tolvane::appledevice {

class DeviceState;
class DeviceStream;
struct ServiceNetwork;

inline constexpr const char* remotePairingLockdownService = "com.apple.dt.remotepairingdeviced.lockdown";

// The title of the alert that shows the PIN during pair-setup; its message is the PIN.
inline constexpr const char* pairingPinAlertTitle = "Pairing Code";

// Serves one RPPairing conversation until the host goes. `network` is where
// "createListener" opens the tunnel listener (none: the request is refused).
void serveRemotePairing(DeviceStream& stream, DeviceState& device, const ServiceNetwork* network);

// The PIN the device expects (and shows) at pair-setup: "582913" unless set.
std::string remotePairingPin(const DeviceState& device);
void setRemotePairingPin(DeviceState& device, const std::string& pin);

// What "createListener" runs: starts the tunnel listener on the network
// with the pre-shared key and gives its port. By default the device's
// TLS-PSK listener; tests may put another in its place (the one replaced
// comes back).
using TunnelListenerStarter =
    std::function<std::uint16_t(DeviceState&, const ServiceNetwork&, const std::array<std::uint8_t, 32>&)>;
TunnelListenerStarter setTunnelListenerStarter(TunnelListenerStarter starter);

// The TCP control port of a network face: accepts connections on the
// device's address until it ends, each served by serveRemotePairing. The
// device and the network must outlive it.
class RemotePairingControl {
  public:
    RemotePairingControl(DeviceState& device, const ServiceNetwork& network);
    ~RemotePairingControl();
    RemotePairingControl(const RemotePairingControl&) = delete;
    RemotePairingControl& operator=(const RemotePairingControl&) = delete;

    std::uint16_t port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::appledevice
