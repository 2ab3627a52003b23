#include "appledevice/TlsPskListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "appledevice/CoreDeviceProxyService.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/KernelTunnel.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

namespace {

// The one connection the listener takes, or -1 when none came in time.
int acceptOne(int listener) {
    pollfd wait{listener, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&wait, 1, tlsPskListenerWaitSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 && (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)) continue;
        return client;
    }
}

}  // namespace

std::uint16_t startTlsPskListener(DeviceState& device, const ServiceNetwork& network, std::array<std::uint8_t, 32> psk) {
    const int listener = network.listenTcp(0);
    if (listener < 0) throw std::system_error(errno, std::generic_category(), "TLS-PSK listener");
    const auto port = KernelTunnel::localPort(listener);
    std::thread([&device, listener, psk] {
        const int fd = acceptOne(listener);
        ::close(listener);
        if (fd < 0) return;
        DeviceStream stream(fd);
        try {
            stream.startTlsPskServer(psk);
            serveTunnel(stream, device);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvane-appledevice: remote-pairing tunnel: %s\n", e.what());
        }
    }).detach();
    return port;
}

}  // namespace tolvane::appledevice
