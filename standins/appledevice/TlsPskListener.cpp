/*
 * Opens a listening socket and returns its port at once, while a detached thread takes one
 * connection, secures it with the pre-shared key and serves the tunnel over it. A process-wide
 * count goes up before that thread starts and down when its body ends, whichever way it leaves.
 * The thread holds the device by reference, so the device must outlive it; waiting for the count
 * to reach zero is how a process makes sure of that.
 */
#include "appledevice/TlsPskListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <system_error>
#include <thread>

#include "appledevice/CoreDeviceProxyService.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/KernelTunnel.h"
#include "appledevice/TunnelServices.h"
#include "foundation/ThreadStart.h"

namespace tolvane::appledevice {

namespace {

// The listeners whose threads still run.
struct ListenerCount {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
};

ListenerCount& tlsPskListenerCount() {
    static ListenerCount count;
    return count;
}

void countListener(int step) {
    auto& count = tlsPskListenerCount();
    std::lock_guard lock(count.mutex);
    count.running += step;
    count.changed.notify_all();
}

// The one connection the listener takes, or -1 when none came in time.
int acceptOne(int listener) {
    pollfd wait{listener, POLLIN, 0};
    for (;;) {
        // poll() counts in milliseconds, so 30 seconds become 30000. An interrupted or aborted
        // attempt waits the full time again.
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
    // Counted before the thread exists, so a wait that begins right after this function returns
    // can't see zero too early.
    countListener(1);
    startDetachedThreadSoon([&device, listener, psk] {
        // Declared first and so destroyed last: the count drops only after the stream is gone, and
        // on the early return too.
        struct Done {
            ~Done() { countListener(-1); }
        } done;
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
    });
    return port;
}

bool waitForTlsPskListeners(std::chrono::milliseconds limit) {
    auto& count = tlsPskListenerCount();
    std::unique_lock lock(count.mutex);
    return count.changed.wait_for(lock, limit, [&] { return count.running == 0; });
}

}  // namespace tolvane::appledevice
