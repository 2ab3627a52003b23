#include "appledevice/CoreDeviceProxyService.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <asio/io_context.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "appledevice/DevicePorts.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/KernelTunnel.h"
#include "appledevice/Lockdownd.h"
#include "appledevice/RemoteXpcServer.h"
#include "appledevice/RsdService.h"
#include "appledevice/TunnelServices.h"
#include "foundation/ThreadStart.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::appledevice {

namespace {

constexpr std::array<std::uint8_t, 8> tunnelMagic{'C', 'D', 'T', 'u', 'n', 'n', 'e', 'l'};
// The port RSD listens on at the device's tunnel address, announced also
// where no network runs inside the tunnel.
constexpr std::uint16_t rsdPort = RsdService::port;

// Copies bytes both ways between the host's stream (TLS) and the packet
// pump's end of a socket pair, on this one thread, until either side ends.
// The host's socket is non-blocking, so a TLS record that carries no data
// never holds the other direction up.
void relay(DeviceStream& stream, int pumpEnd) {
    std::array<std::uint8_t, 65536> buffer{};
    stream.setNonBlocking(true);
    for (;;) {
        // Whatever the host has sent, TLS layer included, goes on first.
        for (;;) {
            const auto n = stream.readAvailable(buffer);
            if (!n) break;
            if (*n == 0 || !sendAllOn(pumpEnd, std::span<const std::uint8_t>(buffer.data(), *n))) return;
        }
        pollfd waits[2] = {{stream.fd(), POLLIN, 0}, {pumpEnd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const auto n = ::recv(pumpEnd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
            if (n > 0) stream.writeAll(std::span<const std::uint8_t>(buffer.data(), std::size_t(n)));
        }
    }
}

// Carries the tunnel's packets between the host and the kernel's TCP/IP in
// the tunnel's network namespace until the host leaves.
void pumpThroughKernel(DeviceStream& stream, KernelTunnel& tunnel) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    OwnThread pump([&tunnel, fd = pair[1]] {
        asio::io_context io;
        asio::co_spawn(
            io,
            [&tunnel, fd]() -> quellink::Awaitable<void> {
                auto packets = co_await quellink::SocketStream::adopt(fd, "CoreDeviceProxy tunnel");
                co_await tunnel.pump(*packets);
            },
            [](std::exception_ptr) {});
        io.run();
    });
    try {
        relay(stream, pair[0]);
    } catch (const std::exception&) {
    }
    // The pump sees the end of its stream and stops; one whose thread came
    // late still takes its end of the pair, and closes it.
    ::shutdown(pair[0], SHUT_RDWR);
    pump.wait();
    ::close(pair[0]);
}

void serveCoreDeviceProxy(DeviceStream& stream, ServiceContext& context) { serveTunnel(stream, context.device); }

const ServiceRegistration coreDeviceProxyRegistration{
    {coreDeviceProxyServiceName, true, serveCoreDeviceProxy}};

}  // namespace

void serveTunnel(DeviceStream& stream, DeviceState& device) {
    if (!readTunnelRequest(stream)) return;
    const auto addresses = newTunnelAddresses(rsdPort);
    std::unique_ptr<KernelTunnel> tunnel;
    try {
        KernelTunnel::Settings settings;
        settings.deviceAddress = addresses.server;
        settings.hostAddress = addresses.client;
        settings.mtu = addresses.mtu;
        tunnel = KernelTunnel::create(settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-appledevice: no network inside the tunnel: %s\n", e.what());
    }
    std::unique_ptr<TunnelServices> services;
    if (tunnel) {
        try {
            ServiceNetwork network;
            network.deviceAddress = tunnel->settings().deviceAddress;
            network.hostAddress = tunnel->settings().hostAddress;
            network.listenTcp = [raw = tunnel.get()](std::uint16_t port) { return raw->listenTcp(port); };
            network.bindUdp = [raw = tunnel.get()](std::uint16_t port) { return raw->bindUdp(port); };
            network.openSocket = [raw = tunnel.get()](int domain, int type) {
                return raw->openSocket(domain, type, 0);
            };
            services = std::make_unique<TunnelServices>(device, std::move(network));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvane-appledevice: no services inside the tunnel: %s\n", e.what());
        }
    }
    sendTunnelAnswer(stream, addresses);
    if (tunnel) {
        pumpThroughKernel(stream, *tunnel);
        services.reset();
        return;
    }
    // Without a network stack in the tunnel the host's packets are taken
    // and dropped until it closes.
    std::array<std::uint8_t, 16384> packet{};
    while (stream.read(packet) > 0) {
    }
}

TunnelAddresses newTunnelAddresses(std::uint16_t rsdPort) {
    std::array<std::uint8_t, 5> global{};
    RAND_bytes(global.data(), int(global.size()));
    const auto prefix = fmt::format("fd{:02x}:{:02x}{:02x}:{:02x}{:02x}", global[0], global[1], global[2],
                                    global[3], global[4]);
    TunnelAddresses addresses;
    addresses.server = prefix + "::1";
    addresses.client = prefix + "::2";
    addresses.netmask = "ffff:ffff:ffff:ffff::";
    addresses.rsdPort = rsdPort;
    return addresses;
}

bool readTunnelRequest(DeviceStream& stream) {
    std::array<std::uint8_t, 10> header{};
    stream.readExact(header);
    if (std::memcmp(header.data(), tunnelMagic.data(), tunnelMagic.size()) != 0) return false;
    const std::size_t length = std::size_t(header[8]) << 8 | header[9];
    std::vector<std::uint8_t> body(length);
    stream.readExact(body);
    auto request = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!request.is_object()) return false;
    const auto type = request.find("type");
    return type != request.end() && type->is_string() && type->get<std::string>() == "clientHandshakeRequest";
}

void sendTunnelAnswer(DeviceStream& stream, const TunnelAddresses& addresses) {
    const nlohmann::json answer = {
        {"clientParameters",
         {{"address", addresses.client}, {"mtu", addresses.mtu}, {"netmask", addresses.netmask}}},
        {"serverAddress", addresses.server},
        {"serverRSDPort", addresses.rsdPort},
        {"type", "serverHandshakeResponse"},
    };
    const auto body = answer.dump();
    std::vector<std::uint8_t> packet(tunnelMagic.begin(), tunnelMagic.end());
    packet.push_back(std::uint8_t(body.size() >> 8));
    packet.push_back(std::uint8_t(body.size()));
    packet.insert(packet.end(), body.begin(), body.end());
    stream.writeAll(packet);
}

}  // namespace tolvane::appledevice
