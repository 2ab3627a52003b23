#pragma once
// The virtual iPhone's face on the local network, as a Mac's CoreDevice
// reaches a Wi-Fi device through its own tunnel: every tunnel service (RSD
// and what is registered in TunnelServices.h) listening on loopback (::1)
// at ports the system hands out, and the device described in the Mac state
// folder (standins/macstate) so that the stand-in devicectl lists it paired
// over "localNetwork", netstat shows remoted's connection to its RSD port
// (and remotepairingd's to its remote-pairing control port) while a holder
// keeps the tunnel up, and remotepairingd's log names the RSD port. The
// control port answers RPPairing as the device's remote-pairing service
// does, so the bridge's own tunnel can be made inside this face.
#include <filesystem>
#include <memory>

namespace tolvane::appledevice {

class DeviceState;
class RemotePairingControl;
class TunnelServices;
struct ServiceNetwork;

// The device's face as a network of its services: TCP listeners and UDP
// sockets on ::1 at ports the system hands out (never the port asked for;
// RSD tells the host which).
ServiceNetwork loopbackServiceNetwork();

class NetworkFace {
  public:
    // Serves at once and writes the device's record into `stateFolder`,
    // the process's state folder until the face ends (in a test's process,
    // a later test's folder is its own again).
    NetworkFace(DeviceState& state, const std::filesystem::path& stateFolder);
    ~NetworkFace();
    NetworkFace(const NetworkFace&) = delete;
    NetworkFace& operator=(const NetworkFace&) = delete;

    const TunnelServices& services() const;
    std::uint16_t controlPort() const;

  private:
    std::unique_ptr<TunnelServices> services_;
    std::unique_ptr<RemotePairingControl> control_;
    std::filesystem::path stateFolderBefore_;
};

}  // namespace tolvane::appledevice
