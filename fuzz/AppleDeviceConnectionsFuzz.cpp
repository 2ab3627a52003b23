// The virtual iPhone's readers of a host's bytes, each fed one connection's
// stream: lockdown frames, usbmuxd requests and the CoreDevice proxy's
// handshake request. Whatever comes, the connection ends without a crash,
// a hang or an allocation past the frame limits. The input's first byte
// picks the reader.
#include <sys/socket.h>

#include <thread>

#include "appledevice/CoreDeviceProxyService.h"
#include "appledevice/DevicePorts.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/Lockdownd.h"
#include "appledevice/UsbmuxServer.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace tolvane::appledevice;

struct HostedDevice {
    DeviceState state{DeviceHome(tolvane::fuzz::scratchFile("iphone")), DeviceIdentity{}};
    DevicePorts ports;
    Lockdownd lockdownd{state, ports, ServiceRegistry::builtIn()};
    UsbmuxServer usbmuxd{state, ports};
    HostedDevice() {
        ports.listen(Lockdownd::port, [this](int fd) { lockdownd.serve(fd); });
    }
};

HostedDevice& device() {
    static HostedDevice* hosted = new HostedDevice;
    return *hosted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto& hosted = device();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    const int host = pair[0];
    // The host writes its bytes and ends; whatever the device answers is read away.
    std::thread writer([host, data, size] {
        for (std::size_t at = 1; at < size;) {
            const auto n = ::send(host, data + at, size - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += std::size_t(n);
        }
        ::shutdown(host, SHUT_WR);
    });
    std::thread reader([host] {
        char buffer[4096];
        while (::recv(host, buffer, sizeof(buffer), 0) > 0) {
        }
    });
    switch (data[0] % 3) {
        case 0:
            hosted.lockdownd.serve(pair[1]);
            break;
        case 1:
            hosted.usbmuxd.serveConnection(pair[1]);
            break;
        default: {
            DeviceStream stream(pair[1]);
            try {
                readTunnelRequest(stream);
            } catch (const StreamClosed&) {
            }
        }
    }
    writer.join();
    // A Connect hands the socket to the lockdown port's thread, which ends
    // with the host's end.
    ::shutdown(host, SHUT_RD);
    reader.join();
    ::close(host);
    // Nothing of this input's connections may still run when the next comes
    // (or the run ends and its memory is counted).
    if (!hosted.ports.waitUntilIdle(std::chrono::seconds(10))) std::abort();
    return 0;
}
