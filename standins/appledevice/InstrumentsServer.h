#pragma once
// The virtual iPhone's instruments server, "com.apple.instruments.dtservicehub":
// DTX over a plain TCP connection of the tunnel (a developer service,
// listed only while the disk image is mounted). It sends its capabilities
// on channel 0, opens the service channels a host asks for
// ("_requestChannelWithCode:identifier:"), and answers on them:
//   com.apple.instruments.server.services.deviceinfo      runningProcesses
//   com.apple.instruments.server.services.processcontrol  killPid:
// A channel it doesn't serve is refused with an error reply.
#include <cstdint>
#include <string>

namespace tolvane::appledevice {

class DeviceProcesses;

class InstrumentsServer {
  public:
    static constexpr const char* serviceName = "com.apple.instruments.dtservicehub";

    explicit InstrumentsServer(DeviceProcesses& processes) : processes_(processes) {}

    // Serves one connection (the socket, which it closes) until the host
    // leaves or sends what isn't DTX; the reason it ended.
    std::string serve(int fd);

  private:
    DeviceProcesses& processes_;
};

}  // namespace tolvane::appledevice
