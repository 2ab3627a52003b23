#include "appledevice/CoreDeviceProxyService.h"

#include <openssl/rand.h>

#include <array>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceStream.h"

namespace tolvane::appledevice {

namespace {

constexpr std::array<std::uint8_t, 8> tunnelMagic{'C', 'D', 'T', 'u', 'n', 'n', 'e', 'l'};
// The RSD port a device announces when nothing serves RSD in its tunnel yet.
constexpr std::uint16_t defaultRsdPort = 58783;

void serveCoreDeviceProxy(DeviceStream& stream, ServiceContext&) {
    if (!readTunnelRequest(stream)) return;
    sendTunnelAnswer(stream, newTunnelAddresses(defaultRsdPort));
    // No network stack answers inside the tunnel yet: the host's packets
    // are taken and dropped until it closes.
    std::array<std::uint8_t, 16384> packet{};
    while (stream.read(packet) > 0) {
    }
}

const ServiceRegistration coreDeviceProxyRegistration{{coreDeviceProxyServiceName, true, serveCoreDeviceProxy}};

}  // namespace

TunnelAddresses newTunnelAddresses(std::uint16_t rsdPort) {
    std::array<std::uint8_t, 5> global{};
    RAND_bytes(global.data(), int(global.size()));
    const auto prefix = fmt::format("fd{:02x}:{:02x}{:02x}:{:02x}{:02x}", global[0], global[1], global[2], global[3],
                                    global[4]);
    TunnelAddresses addresses;
    addresses.server = prefix + "::1";
    addresses.client = prefix + "::2";
    addresses.netmask = "ffff:ffff:ffff:ffff::";
    addresses.rsdPort = rsdPort;
    return addresses;
}

std::optional<nlohmann::json> readTunnelRequest(DeviceStream& stream) {
    std::array<std::uint8_t, 10> header{};
    stream.readExact(header);
    if (std::memcmp(header.data(), tunnelMagic.data(), tunnelMagic.size()) != 0) return std::nullopt;
    const std::size_t length = std::size_t(header[8]) << 8 | header[9];
    std::vector<std::uint8_t> body(length);
    stream.readExact(body);
    auto request = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!request.is_object() || request.value("type", "") != "clientHandshakeRequest") return std::nullopt;
    return request;
}

void sendTunnelAnswer(DeviceStream& stream, const TunnelAddresses& addresses) {
    const nlohmann::json answer = {
        {"clientParameters", {{"address", addresses.client}, {"mtu", addresses.mtu}, {"netmask", addresses.netmask}}},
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
