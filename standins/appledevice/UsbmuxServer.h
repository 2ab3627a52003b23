#pragma once
// The virtual iPhone's own usbmuxd, on a Unix socket: it lists the device as
// attached over USB, tells listening clients of attach and detach, keeps
// the host's pair record (ReadPairRecord, SavePairRecord, DeletePairRecord),
// answers ReadBUID, and turns a Connect into a connection to one of the
// device's ports (the port number comes with its two bytes swapped).
// Messages are usbmuxd's: a 16-byte little-endian header, then an XML
// property list; answers carry the request's tag.
#include <cstdint>
#include <filesystem>
#include <memory>

namespace tolvane::appledevice {

class DevicePorts;
class DeviceState;

class UsbmuxServer {
  public:
    static constexpr std::int64_t deviceID = 1;
    static constexpr std::int64_t productID = 0x12A8;

    UsbmuxServer(DeviceState& state, DevicePorts& ports);
    ~UsbmuxServer();

    // Listens on the path (a stale socket file there is replaced) and
    // serves every connection on a thread of its own.
    void start(const std::filesystem::path& socketPath);

    // Serves one client connection on this thread until it ends (or its
    // socket becomes a device port's); the socket is the server's.
    void serveConnection(int fd);

    // Plugging and unplugging: listening clients hear of it; while detached
    // the device is not listed and Connect fails with BadDevice, and
    // unplugging breaks the connections to its ports.
    void attach();
    void detach();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::appledevice
